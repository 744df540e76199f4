// Codex Desktop: whether it is installed and which version, the release the service recommends,
// and the checked download of its installer into the Downloads folder.
#pragma once

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>

#include "platform/codex_cli.h"
#include "platform/platform_services.h"
#include "service/launcher_configuration.h"
#include "service/payloads.h"
#include "service/service_reply.h"
#include "service/status_line.h"

namespace corvane::launcher {

class AccountSession;
class ServiceApi;

// The service card's row for the Codex CLI: installed with its version (or unknown version), one
// passed over with the entry that others can change, or none installed with the command that
// installs it.
[[nodiscard]] QString codexCliRowText(const CodexCliSearch& search,
                                      const std::optional<QString>& version);

class DesktopInstaller final : public QObject {
  Q_OBJECT
  // The window binds to these directly (the state object's `installer`).
  Q_PROPERTY(QString desktopStatus READ desktopStatus NOTIFY desktopStatusChanged)
  Q_PROPERTY(bool desktopInstalled READ desktopInstalled NOTIFY desktopInstalledChanged)
  // False until checkDesktop() has found out whether Codex is installed: nothing is offered to
  // install before.
  Q_PROPERTY(bool desktopChecked READ desktopChecked NOTIFY desktopCheckedChanged)
  // Codex here is the Codex CLI (Linux without a desktop application): the service card shows the
  // CLI and the command that installs it instead of the desktop installer.
  Q_PROPERTY(bool codexIsCli READ codexIsCli CONSTANT)
  Q_PROPERTY(QString codexCliInstallCommand READ codexCliInstallCommand CONSTANT)
  // null while no release is offered, else the release as an object (toVariant)
  Q_PROPERTY(QVariant pendingDesktopUpdate READ pendingDesktopUpdateValue NOTIFY
                 pendingDesktopUpdateChanged)
  Q_PROPERTY(bool showDesktopUpdate READ showDesktopUpdate WRITE setShowDesktopUpdate NOTIFY
                 showDesktopUpdateChanged)
  Q_PROPERTY(QString lastDownloadedDesktopPath READ lastDownloadedDesktopPath NOTIFY
                 lastDownloadedDesktopPathChanged)
  Q_PROPERTY(
      bool desktopDownloadActive READ desktopDownloadActive NOTIFY desktopDownloadProgressChanged)
  Q_PROPERTY(qint64 desktopDownloadReceived READ desktopDownloadReceived NOTIFY
                 desktopDownloadProgressChanged)
  Q_PROPERTY(qint64 desktopDownloadExpected READ desktopDownloadExpected NOTIFY
                 desktopDownloadProgressChanged)

 public:
  // The referenced objects must outlive the installer.
  DesktopInstaller(const LauncherSettings& settings, PlatformServices& platform, ServiceApi& api,
                   StatusLine& status, const AccountSession& session);
  // Downloads in flight are abandoned and their workers stopped; no result arrives afterwards.
  ~DesktopInstaller() override;

  [[nodiscard]] const QString& desktopStatus() const { return desktopStatus_; }
  [[nodiscard]] bool desktopInstalled() const { return desktopInstalled_; }
  [[nodiscard]] bool desktopChecked() const { return desktopChecked_; }
  [[nodiscard]] bool codexIsCli() const { return settings_.codexIsCli(); }
  [[nodiscard]] static QString codexCliInstallCommand() { return kCodexCliInstallCommand; }
  [[nodiscard]] const std::optional<DesktopReleaseResponse>& pendingDesktopUpdate() const {
    return pendingDesktopUpdate_;
  }
  [[nodiscard]] QVariant pendingDesktopUpdateValue() const;
  [[nodiscard]] bool showDesktopUpdate() const { return showDesktopUpdate_; }
  void setShowDesktopUpdate(bool show);
  [[nodiscard]] const QString& lastDownloadedDesktopPath() const {
    return lastDownloadedDesktopPath_;
  }
  // Progress of the installer download started last: active from its start until it is saved or
  // has failed; bytes received so far and bytes expected (0 while unknown).
  [[nodiscard]] bool desktopDownloadActive() const { return desktopDownloadActive_; }
  [[nodiscard]] qint64 desktopDownloadReceived() const { return desktopDownloadReceived_; }
  [[nodiscard]] qint64 desktopDownloadExpected() const { return desktopDownloadExpected_; }

  // Looks for the first desktop candidate that exists and says so in `desktopStatus`. Where Codex
  // is the Codex CLI, looks for `codex` and its version on a worker instead (the status reads
  // "检测中…" until then); no installer is offered there.
  void checkDesktop();
  // The CFBundleShortVersionString of the first desktop candidate that exists; absent when
  // unknown.
  [[nodiscard]] std::optional<QString> installedDesktopVersion() const;
  // The same for the window: the version text, or null.
  Q_INVOKABLE QVariant installedDesktopVersionValue() const;
  // Fetches the recommended release: an installer already in Downloads is named in the status
  // line, otherwise the release is offered in the update sheet. Nothing where Codex is the CLI,
  // as for the download below.
  Q_INVOKABLE void checkDesktopUpdate();
  // Fetches the recommended release and downloads it with every check. One download at a time:
  // while the release is asked for or the installer comes in, a further call does nothing.
  Q_INVOKABLE void downloadDesktop();
  // Closes the update sheet and keeps the installed version.
  Q_INVOKABLE void skipDesktopUpdate();
  // The release's installer when Downloads already holds it with the right digest. Reads the whole
  // file: call it off the main thread for large installers.
  [[nodiscard]] std::optional<QString> alreadyDownloadedInstaller(
      const DesktopReleaseResponse& release) const;

 signals:
  void desktopStatusChanged();
  void desktopInstalledChanged();
  void desktopCheckedChanged();
  void pendingDesktopUpdateChanged();
  void showDesktopUpdateChanged();
  void lastDownloadedDesktopPathChanged();
  void desktopDownloadProgressChanged();

 private:
  void checkCodexCli();
  // Downloads the release from `url` (https only; in a trial build also http on loopback) when it
  // carries a valid digest and a usable size, stops the transfer past that size, checks size and
  // digest on a worker thread, saves it in Downloads and opens it.
  void downloadVerifiedDesktopRelease(const DesktopReleaseResponse& release, const QUrl& url);
  // GET "/launcher/desktop-release" with the session; `use` gets a release that decoded from a
  // 200 answer, with the service's message in that answer (serviceDetail), if any. Failures end
  // in the status line, and then `failed` is called (when given) instead.
  void fetchDesktopRelease(std::function<void(const std::optional<QString>& detail,
                                              const DesktopReleaseResponse& release)>
                               use,
                           std::function<void()> failed = {});
  void setDesktopDownloadProgress(bool active, qint64 received, qint64 expected);
  // The end of a download's transfer (its body went to the temporary file): failures end in the
  // status line, a received body is checked and saved on a worker thread.
  void finishDesktopDownload(quint64 serial, const ServiceResult<QByteArray>& reply,
                             const DesktopReleaseResponse& release, const QUrl& url,
                             const QString& expectedDigest);
  void endDesktopDownload(quint64 serial, StatusKind kind, const QString& status);
  void clearPendingDesktopUpdate();

  const LauncherSettings& settings_;
  PlatformServices& platform_;
  ServiceApi& api_;
  StatusLine& status_;
  const AccountSession& session_;

  QString desktopStatus_ = QStringLiteral("检测中…");
  bool desktopInstalled_ = false;
  bool desktopChecked_ = false;
  std::optional<DesktopReleaseResponse> pendingDesktopUpdate_;
  bool showDesktopUpdate_ = false;
  QString lastDownloadedDesktopPath_;
  bool desktopDownloadActive_ = false;
  // A download was asked for and its release is on its way.
  bool downloadStarting_ = false;
  qint64 desktopDownloadReceived_ = 0;
  qint64 desktopDownloadExpected_ = 0;

  // Downloads in flight, their temporary files and the worker threads that check them; created on
  // first use, defined with the download. Declared last: it goes first.
  class DesktopWork;
  DesktopWork& desktopWork();
  std::unique_ptr<DesktopWork> desktopWork_;
};

}  // namespace corvane::launcher
