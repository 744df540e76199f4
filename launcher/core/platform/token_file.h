// Secrets in a file only the user can read, for a machine whose keyring does not answer (a login
// over SSH, a server without a desktop): "credentials.json" (0600) in the launcher's folder of the
// user's configuration folder (0700), one JSON object of services, each an object of accounts and
// their secrets. Every change rewrites the file whole, atomically (a temporary file beside it,
// synced, renamed), under an exclusive lock of the folder, so two programs never lose each
// other's items.
#pragma once

#include <QString>
#include <optional>

namespace corvane::launcher {

class TokenFile {
 public:
  // The file at `path`; its folder is made (0700) when a secret is first written.
  explicit TokenFile(QString path);
  // $XDG_CONFIG_HOME/Corvane/credentials.json (~/.config when XDG_CONFIG_HOME is unset).
  [[nodiscard]] static QString standardPath();

  [[nodiscard]] const QString& path() const { return path_; }
  // The item's secret; absent when there is none or the file cannot be read or understood.
  [[nodiscard]] std::optional<QString> read(const QString& service, const QString& account) const;
  // Creates or replaces the item; whether it was written. The folder is made private (0700) and
  // the file is never readable by others, not even for a moment.
  [[nodiscard]] bool write(const QString& service, const QString& account, const QString& secret);
  // Deletes the item when there is one, and the file when no item is left; whether none is left.
  bool remove(const QString& service, const QString& account);
  // Why the last write or removal failed (the folder or file and the system's words); empty after
  // one that succeeded.
  [[nodiscard]] const QString& failure() const { return failure_; }

 private:
  QString path_;
  QString failure_;
};

}  // namespace corvane::launcher
