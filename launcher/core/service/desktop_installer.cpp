#include "desktop_installer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <atomic>
#include <list>
#include <map>
#include <thread>

#include "base/main_thread.h"
#include "base/notify.h"
#include "platform/codex_cli.h"
#include "service/account_session.h"
#include "service/file_digest.h"
#include "service/installer_store.h"
#include "service/service_api.h"
#include "service/service_reply.h"
#include "service/shown_text.h"
#include "service/status_line.h"
#include "service/url_rules.h"

namespace corvane::launcher {
namespace {

// An idle connection ends after kDownloadTimeout, any download after kDownloadDeadline.
constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::seconds(300);
constexpr std::chrono::milliseconds kDownloadDeadline = std::chrono::hours(2);
// The body is moved from the reply to the temporary file in pieces of this size, so a large
// installer never sits in memory.
constexpr qint64 kDownloadPieceBytes = 1 << 20;

const QString kNoRelease = QStringLiteral("暂时没有可下载的安装包，请联系作者");

QString downloadFailed(const QString& reason) {
  return QStringLiteral("下载失败：") + reason;
}

}  // namespace

class DesktopInstaller::DesktopWork {
 public:
  struct Download {
    std::unique_ptr<QTemporaryFile> file;
    qint64 written = 0;
    // Declared last: the transfer is abandoned before its file goes.
    ServiceTransfer transfer;
  };

  // Worker threads are asked to stop and joined first (they are declared last); then transfers
  // still in flight are abandoned, so that no completion runs for an installer that is going
  // away, and their temporary files go.
  DesktopWork() = default;
  ~DesktopWork() = default;
  DesktopWork(const DesktopWork&) = delete;
  DesktopWork& operator=(const DesktopWork&) = delete;

  // Runs `work` on a thread of its own, then `apply(owner, result)` on the owner's thread. The
  // result is dropped when the owner has gone or the work was asked to stop.
  template <typename Result>
  void run(DesktopInstaller* owner, std::function<Result(std::stop_token)> work,
           std::function<void(DesktopInstaller&, Result)> apply) {
    std::erase_if(workers, [](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const MainThreadPoster<DesktopInstaller> post(owner);
    std::jthread thread([post, finished, work = std::move(work),
                         apply = std::move(apply)](std::stop_token stop) mutable {
      Result result = work(stop);
      if (!stop.stop_requested()) {
        post([apply = std::move(apply), result = std::move(result)](
                 DesktopInstaller& self) mutable { apply(self, std::move(result)); });
      }
      finished->store(true);
    });
    workers.push_back(Worker{finished, std::move(thread)});
  }

  std::map<quint64, Download> downloads;
  quint64 lastDownload = 0;  // serial of the download started last; its progress is published

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;  // requests stop and joins when destroyed
  };
  std::list<Worker> workers;
};

DesktopInstaller::DesktopInstaller(const LauncherSettings& settings, PlatformServices& platform,
                                   ServiceApi& api, StatusLine& status,
                                   const AccountSession& session)
    : settings_(settings), platform_(platform), api_(api), status_(status), session_(session) {}

DesktopInstaller::~DesktopInstaller() = default;

void DesktopInstaller::setShowDesktopUpdate(bool show) {
  assignAndNotify(*this, showDesktopUpdate_, show, &DesktopInstaller::showDesktopUpdateChanged);
}

void DesktopInstaller::clearPendingDesktopUpdate() {
  if (!pendingDesktopUpdate_) return;
  pendingDesktopUpdate_.reset();
  emit pendingDesktopUpdateChanged();
}

DesktopInstaller::DesktopWork& DesktopInstaller::desktopWork() {
  if (!desktopWork_) desktopWork_ = std::make_unique<DesktopWork>();
  return *desktopWork_;
}

QString codexCliRowText(const CodexCliSearch& search, const std::optional<QString>& version) {
  if (search.program)
    return QStringLiteral("已安装 · Codex CLI ") + version.value_or(QStringLiteral("（版本未知）"));
  if (search.refused)
    return QStringLiteral("未使用 Codex CLI · 其他用户可以修改 ") + search.refused->second;
  return QStringLiteral("未安装 Codex CLI · 安装命令：") + kCodexCliInstallCommand;
}

void DesktopInstaller::checkCodexCli() {
  struct Found {
    CodexCliSearch search;
    std::optional<QString> version;
  };
  runInBackground(
      this,
      [] {
        Found found{searchCodexCli(QProcessEnvironment::systemEnvironment()), std::nullopt};
        if (found.search.program) found.version = installedCodexCliVersion(*found.search.program);
        return found;
      },
      [](DesktopInstaller& self, Found found) {
        assignAndNotify(self, self.desktopInstalled_, found.search.program.has_value(),
                        &DesktopInstaller::desktopInstalledChanged);
        assignAndNotify(self, self.desktopStatus_, codexCliRowText(found.search, found.version),
                        &DesktopInstaller::desktopStatusChanged);
        assignAndNotify(self, self.desktopChecked_, true, &DesktopInstaller::desktopCheckedChanged);
      });
}

void DesktopInstaller::checkDesktop() {
  if (settings_.codexIsCli()) {
    checkCodexCli();
    return;
  }
  for (const QString& candidate : settings_.desktopAppCandidates()) {
    if (!QFileInfo::exists(candidate)) continue;
    assignAndNotify(*this, desktopInstalled_, true, &DesktopInstaller::desktopInstalledChanged);
    assignAndNotify(
        *this, desktopStatus_,
        QStringLiteral("已安装 · ") + QFileInfo(QDir::cleanPath(candidate)).completeBaseName(),
        &DesktopInstaller::desktopStatusChanged);
    assignAndNotify(*this, desktopChecked_, true, &DesktopInstaller::desktopCheckedChanged);
    return;
  }
  assignAndNotify(*this, desktopInstalled_, false, &DesktopInstaller::desktopInstalledChanged);
  assignAndNotify(*this, desktopStatus_, QStringLiteral("未安装官方桌面端"),
                  &DesktopInstaller::desktopStatusChanged);
  assignAndNotify(*this, desktopChecked_, true, &DesktopInstaller::desktopCheckedChanged);
}

std::optional<QString> DesktopInstaller::installedDesktopVersion() const {
  for (const QString& candidate : settings_.desktopAppCandidates()) {
    if (!QFileInfo::exists(candidate)) continue;
    // Only the first bundle that exists counts, readable or not.
    const auto info =
        platform_.propertyLists->readDictionary(candidate + QStringLiteral("/Contents/Info.plist"));
    if (!info) return std::nullopt;
    const QVariant version = info->value(QStringLiteral("CFBundleShortVersionString"));
    if (version.typeId() != QMetaType::QString || version.toString().isEmpty()) return std::nullopt;
    return version.toString();
  }
  return std::nullopt;
}

void DesktopInstaller::fetchDesktopRelease(
    std::function<void(const std::optional<QString>& detail, const DesktopReleaseResponse& release)>
        use,
    std::function<void()> failed) {
  if (!session_.token()) {
    status_.show(StatusKind::Warning, QStringLiteral("请先登录"));
    if (failed) failed();
    return;
  }
  status_.show(StatusKind::Progress, QStringLiteral("正在检查 Codex Desktop 更新…"));
  api_.get(QStringLiteral("/launcher/desktop-release"), *session_.token(),
           [this, use = std::move(use), failed = std::move(failed)](
               const QByteArray& body, const std::optional<HttpResponse>& response) {
             const auto release = readServiceReply<DesktopReleaseResponse>(body, response);
             if (release) {
               use(serviceDetail(body), *release);
               return;
             }
             status_.show(StatusKind::Error, release.error().messageOr(kNoRelease));
             if (failed) failed();
           });
}

QVariant DesktopInstaller::pendingDesktopUpdateValue() const {
  return pendingDesktopUpdate_ ? QVariant(toVariant(*pendingDesktopUpdate_)) : QVariant();
}

QVariant DesktopInstaller::installedDesktopVersionValue() const {
  const auto version = installedDesktopVersion();
  return version ? QVariant(*version) : QVariant();
}

void DesktopInstaller::checkDesktopUpdate() {
  if (settings_.codexIsCli()) return;
  fetchDesktopRelease([this](const std::optional<QString>&, const DesktopReleaseResponse& release) {
    const auto downloads =
        platform_.downloadsFolder ? platform_.downloadsFolder->path() : std::nullopt;
    // Hashing an installer already in Downloads takes a while; the window goes on meanwhile.
    desktopWork().run<std::optional<QString>>(
        this,
        [downloads, release](std::stop_token stop) {
          return findDownloadedInstaller(downloads, release, stop);
        },
        [release](DesktopInstaller& self, std::optional<QString> found) {
          if (found) {
            assignAndNotify(self, self.lastDownloadedDesktopPath_, *found,
                            &DesktopInstaller::lastDownloadedDesktopPathChanged);
            QString status = QStringLiteral("安装包 ") + shownText(release.version) +
                             QStringLiteral(" 已在“下载”文件夹");
            if (const auto installed = self.installedDesktopVersion()) {
              status += QStringLiteral("，你当前安装 ") + *installed;
            }
            self.status_.show(StatusKind::Success, status);
            return;
          }
          self.pendingDesktopUpdate_ = release;
          emit self.pendingDesktopUpdateChanged();
          self.setShowDesktopUpdate(true);
          self.status_.show(StatusKind::Neutral,
                            QStringLiteral("发现新版本 ") + shownText(release.version));
        });
  });
}

void DesktopInstaller::downloadDesktop() {
  if (settings_.codexIsCli()) return;
  // A second press must not fetch the installer twice (two transfers, two installers opened).
  if (downloadStarting_ || desktopDownloadActive_) return;
  downloadStarting_ = true;
  fetchDesktopRelease(
      [this](const std::optional<QString>& detail, const DesktopReleaseResponse& release) {
        downloadStarting_ = false;
        const QUrl url(release.download_url, QUrl::StrictMode);
        if (release.download_url.isEmpty() || !url.isValid()) {
          status_.show(StatusKind::Error, detail.value_or(kNoRelease));
          return;
        }
        downloadVerifiedDesktopRelease(release, url);
      },
      [this] { downloadStarting_ = false; });
}

void DesktopInstaller::skipDesktopUpdate() {
  setShowDesktopUpdate(false);
  clearPendingDesktopUpdate();
  status_.show(StatusKind::Neutral, QStringLiteral("已跳过更新，继续使用当前版本"));
}

std::optional<QString> DesktopInstaller::alreadyDownloadedInstaller(
    const DesktopReleaseResponse& release) const {
  return findDownloadedInstaller(
      platform_.downloadsFolder ? platform_.downloadsFolder->path() : std::nullopt, release);
}

void DesktopInstaller::setDesktopDownloadProgress(bool active, qint64 received, qint64 expected) {
  if (active == desktopDownloadActive_ && received == desktopDownloadReceived_ &&
      expected == desktopDownloadExpected_) {
    return;
  }
  desktopDownloadActive_ = active;
  desktopDownloadReceived_ = received;
  desktopDownloadExpected_ = expected;
  emit desktopDownloadProgressChanged();
}

void DesktopInstaller::downloadVerifiedDesktopRelease(const DesktopReleaseResponse& release,
                                                      const QUrl& url) {
  if (!isSecureOrTrialLoopbackURL(url, settings_.isTrial)) {
    status_.show(StatusKind::Error, QStringLiteral("安装包地址不安全，已停止下载"));
    return;
  }
  const auto expectedDigest = expectedSHA256(release.sha256);
  if (!expectedDigest) {
    status_.show(StatusKind::Error,
                 QStringLiteral("安装包缺少有效的 SHA-256 校验信息，已停止下载"));
    return;
  }
  // Without a bound the transfer could fill the disk: the announced size is that bound.
  if (const auto refusal = installerSizeRefusal(release.size)) {
    status_.show(StatusKind::Error, refusal->text());
    return;
  }
  status_.show(StatusKind::Progress, QStringLiteral("正在下载 Codex Desktop ") +
                                         shownText(release.version) + QStringLiteral("…"));

  DesktopWork& work = desktopWork();
  auto file = std::make_unique<QTemporaryFile>(
      QDir(QDir::tempPath()).filePath(QStringLiteral("corvane-installer-XXXXXX.download")));
  if (!file->open()) {
    status_.show(StatusKind::Error, downloadFailed(file->errorString()));
    return;
  }
  const quint64 serial = ++work.lastDownload;
  DesktopWork::Download& download = work.downloads[serial];
  download.file = std::move(file);
  const qint64 announced = *release.size;
  setDesktopDownloadProgress(true, 0, announced);

  DownloadRequest request;
  request.url = url;
  // Every redirect must pass the same transport rule as the first URL.
  request.redirectAllowed = [trial = settings_.isTrial](const QUrl& target) {
    return isSecureOrTrialLoopbackURL(target, trial);
  };
  request.idleTimeout = kDownloadTimeout;
  request.deadline = kDownloadDeadline;
  request.deadlineReason = QStringLiteral("下载超时");
  request.pieceBytes = kDownloadPieceBytes;
  request.take = [&download, announced](const QByteArray& piece,
                                        qint64 contentLength) -> std::optional<QString> {
    // Never more than the release announced, nor than the answer's own Content-Length.
    const qint64 limit =
        contentLength >= 0 && contentLength < announced ? contentLength : announced;
    if (download.written + piece.size() > limit) return QStringLiteral("安装包超过公布的大小");
    if (download.file->write(piece) != piece.size()) return download.file->errorString();
    download.written += piece.size();
    return std::nullopt;
  };
  request.progress = [this, serial, announced](qint64 received, qint64 total) {
    if (serial != desktopWork_->lastDownload) return;
    setDesktopDownloadProgress(true, received, total > 0 ? total : announced);
  };
  download.transfer = api_.client().download(
      request, [this, serial, release, url, digest = *expectedDigest](
                   const QByteArray& body, const std::optional<HttpResponse>& response) {
        finishDesktopDownload(serial, readServiceReply<QByteArray>(body, response), release, url,
                              digest);
      });
}

void DesktopInstaller::endDesktopDownload(quint64 serial, StatusKind kind, const QString& status) {
  desktopWork_->downloads.erase(serial);  // removes the temporary file unless it was moved
  if (serial == desktopWork_->lastDownload) {
    setDesktopDownloadProgress(false, desktopDownloadReceived_, desktopDownloadExpected_);
  }
  status_.show(kind, status);
}

void DesktopInstaller::finishDesktopDownload(quint64 serial, const ServiceResult<QByteArray>& reply,
                                             const DesktopReleaseResponse& release, const QUrl& url,
                                             const QString& expectedDigest) {
  DesktopWork::Download& download = desktopWork_->downloads.at(serial);
  // A failed or stopped transfer names why (a failed write, a body past its size, the deadline,
  // the network); any other answer than a whole 200 is no installer.
  if (const auto reason = reply ? std::nullopt : reply.error().transportReason()) {
    endDesktopDownload(serial, StatusKind::Error, downloadFailed(*reason));
    return;
  }
  if (!reply || !download.file->flush()) {
    endDesktopDownload(serial, StatusKind::Error,
                       downloadFailed(QStringLiteral("服务器没有返回有效安装包")));
    return;
  }
  download.file->close();
  // Saved installers are readable like any other download, not private like a temporary file.
  download.file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ReadGroup | QFileDevice::ReadOther);
  const QString temporaryFile = download.file->fileName();
  const auto downloads =
      platform_.downloadsFolder ? platform_.downloadsFolder->path() : std::nullopt;
  using Outcome = std::expected<SavedInstaller, LauncherError>;
  // Size, digest and the move into Downloads read and write the whole installer: off the main
  // thread, so the window stays responsive.
  desktopWork_->run<Outcome>(
      this,
      [downloads, temporaryFile, size = release.size, url, version = release.version,
       expectedDigest](std::stop_token stop) {
        return verifyAndSaveInstaller(downloads, temporaryFile, size, url, version, expectedDigest,
                                      stop);
      },
      [serial](DesktopInstaller& self, Outcome saved) {
        if (!saved) {
          self.endDesktopDownload(serial, StatusKind::Error, downloadFailed(saved.error().message));
          return;
        }
        if (saved->moved) {
          // The temporary name is gone; nothing may be removed under it later.
          self.desktopWork_->downloads.at(serial).file->setAutoRemove(false);
        }
        assignAndNotify(self, self.lastDownloadedDesktopPath_, saved->path,
                        &DesktopInstaller::lastDownloadedDesktopPathChanged);
        self.clearPendingDesktopUpdate();
        const bool opened =
            self.platform_.workspace && self.platform_.workspace->openFile(saved->path);
        self.endDesktopDownload(serial, StatusKind::Success,
                                QStringLiteral("安装包已保存到“下载”文件夹：") +
                                    QFileInfo(saved->path).fileName() +
                                    (opened ? QStringLiteral("安装窗口已打开。") : QString()));
      });
}

}  // namespace corvane::launcher
