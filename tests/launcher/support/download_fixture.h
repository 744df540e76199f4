// What the Codex Desktop installer tests share: a state object signed in to devgateway whose
// Downloads folder lies in the test's temporary folder, the texts a saved installer shows, and a
// temporary folder of the test's own that catches every temporary file a download leaves behind.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include "test_dir.h"
#include "view_model_fixture.h"

namespace corvane::launcher::test {

inline const QString kPhone = QStringLiteral("13800138000");
inline constexpr int kWait = 15000;
inline const QString kSavedPrefix = QStringLiteral("安装包已保存到“下载”文件夹：");
inline const QString kOpened = QStringLiteral("安装窗口已打开。");

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QString fileDigest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return QString::fromLatin1(hash.result().toHex());
}

inline QStringList entries(const QString& folder) {
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A state object signed in to devgateway, in a trial build unless told otherwise, whose
// Downloads folder lies in the test's temporary folder.
struct DownloadFixture : ViewModelFixture {
  explicit DownloadFixture(LauncherSettings settings = trial()) : ViewModelFixture(settings) {}

  static LauncherSettings trial() {
    LauncherSettings settings;
    settings.isTrial = true;
    settings.configuredDesktopApp = QStringLiteral("/nonexistent/Codex.app");
    return settings;
  }

  [[nodiscard]] QString downloads() const { return *platform.downloadsStore->folder; }
  [[nodiscard]] QString inDownloads(const QString& name) const {
    return QDir(downloads()).filePath(name);
  }

  [[nodiscard]] bool signIn() {
    gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    model->session().setAccount(kPhone);
    model->session().checkAccountStatus(true);
    if (!QTest::qWaitFor([&] { return model->session().accountExists().has_value(); }, kWait))
      return false;
    model->session().setPassword(QStringLiteral("secret1"));
    model->session().submitAccount();
    return QTest::qWaitFor([&] { return model->session().loggedIn(); }, kWait);
  }

  // Sets the release devgateway offers; returns {"release": what it answers, "served": the real
  // file's "download_url", "sha256" and "size"}.
  QJsonObject setRelease(const QJsonObject& settings) {
    const auto answer = gateway.call("PUT", QStringLiteral("/__test/desktop-release"),
                                     QJsonDocument(settings).toJson());
    if (answer.status != 200) qWarning("release settings refused: %s", answer.body.constData());
    return QJsonDocument::fromJson(answer.body).object();
  }

  [[nodiscard]] qsizetype installerRequests() {
    qsizetype count = 0;
    for (const auto& request : gateway.requests()) {
      if (request.toObject().value(QStringLiteral("path")).toString().startsWith(u"/downloads/"))
        ++count;
    }
    return count;
  }

  // Waits for the status line to leave the progress texts ("正在…") of a check or download.
  [[nodiscard]] bool waitForOutcome(int ms = kWait) const {
    return QTest::qWaitFor(
        [&] {
          return !model->installer().desktopDownloadActive() &&
                 !model->statusLine().text().startsWith(u"正在");
        },
        ms);
  }
};

// The temporary folder of the process (TMPDIR) moved into a folder of the test, so that the files
// a download leaves behind can be listed.
class TemporariesFolder {
 public:
  [[nodiscard]] bool redirect() {
    if (!folder_.isValid()) return false;
    qputenv("TMPDIR", QFile::encodeName(folder_.path()));
    return QDir::tempPath() == folder_.path();
  }
  [[nodiscard]] QStringList left() const { return entries(folder_.path()); }

 private:
  TestDir folder_;
};

}  // namespace corvane::launcher::test
