// The folder Codex starts in, the Codex CLI's terminal and Codex Desktop alike: the one the user
// chose last, kept in the user defaults. Until one is chosen it is a folder of its own, ~/Codex,
// made when Codex first starts there. The home folder itself would make Codex ask to trust, and
// work in, everything the user has.
#pragma once

#include <QObject>
#include <QString>
#include <expected>

namespace corvane::launcher {

class UserDefaults;

// The folder `typed` names, as a clean absolute path: "~" and "~/…" are taken below `home`.
// Refused (the reason, for the window): an empty or relative path, one that does not exist, one
// that is not a folder.
[[nodiscard]] std::expected<QString, QString> chosenFolderOf(const QString& typed,
                                                             const QString& home);

// `path` as the window shows it: "~" for `home`, "~/…" below it, any other path as it stands.
[[nodiscard]] QString shownFolder(const QString& path, const QString& home);

class CodexFolder final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString path READ path NOTIFY pathChanged)
  Q_PROPERTY(QString shownPath READ shownPath NOTIFY pathChanged)
  Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

 public:
  // The user-defaults key of the chosen folder.
  static constexpr const char* kDefaultsKey = "CorvaneCodexFolder";

  // `defaults` must outlive the object; `home` is the user's home folder.
  CodexFolder(UserDefaults& defaults, QString home);

  // The chosen folder, or ~/Codex while none is.
  [[nodiscard]] QString path() const;
  [[nodiscard]] QString shownPath() const { return shownFolder(path(), home_); }
  // Why the last choice was refused; empty after a choice that was taken.
  [[nodiscard]] const QString& problem() const { return problem_; }

  // Takes the folder `typed` names and keeps it; a refused one leaves the folder as it was and
  // sets `problem`. Whether it was taken.
  Q_INVOKABLE bool choose(const QString& typed);
  Q_INVOKABLE void clearProblem();

  // The folder to start Codex in now: ~/Codex is made first when it is still the one, and the
  // folder is kept as the one last used. Main thread.
  [[nodiscard]] QString prepareForStart();

 signals:
  void pathChanged();
  void problemChanged();

 private:
  void setProblem(const QString& problem);

  UserDefaults& defaults_;
  const QString home_;
  QString problem_;
};

}  // namespace corvane::launcher
