// The launcher's settings file holds the phone number and the paths of conversation backups: only
// the user may read it, however it was found, and the folder the launcher makes for it is private.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <functional>

#include "platform/user_defaults_settings.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

constexpr int kMissing = -1;

// The permission bits of `path`, or kMissing.
int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return kMissing;
  return static_cast<int>(info.st_mode & 07777);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class SettingsFileTest : public QObject {
  Q_OBJECT

 private slots:
  // The usual umask, under which a file is made readable by everyone unless the launcher says
  // otherwise.
  void initTestCase() { ::umask(022); }

  void everyWriteLeavesThePrivateFile_data() {
    QTest::addColumn<int>("folderMode");  // kMissing: not there yet
    QTest::addColumn<int>("fileMode");    // kMissing: not there yet
    QTest::addColumn<int>("expectedFolderMode");
    QTest::newRow("nothing there yet") << kMissing << kMissing << 0700;
    QTest::newRow("a folder of the user's own") << 0755 << kMissing << 0755;
    QTest::newRow("a file an older launcher left readable") << 0755 << 0644 << 0755;
    QTest::newRow("a file anyone may write") << 0755 << 0666 << 0755;
  }

  // Each writer (a string, a Boolean, a removal) leaves the file at 0600 with its other values.
  void everyWriteLeavesThePrivateFile() {
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(int, expectedFolderMode);
    TestDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("config/Corvane"));
    const QString path = folder + QStringLiteral("/Corvane.conf");
    if (folderMode != kMissing) {
      QVERIFY(QDir().mkpath(folder));
      QCOMPARE(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);
    }
    if (fileMode != kMissing) {
      QVERIFY(writeFile(path, "[General]\nCorvaneSavedAccount=13800138000\n"));
      QCOMPARE(::chmod(QFile::encodeName(path).constData(), fileMode), 0);
    }

    const QList<std::pair<const char*, std::function<void(SettingsUserDefaults&)>>> writers{
        {"setString",
         [](SettingsUserDefaults& d) {
           d.setString(QStringLiteral("CorvaneConversationManifest"), QStringLiteral("/m.json"));
         }},
        {"setBool",
         [](SettingsUserDefaults& d) { d.setBool(QStringLiteral("CorvaneUseNativeMode"), true); }},
        {"remove",
         [](SettingsUserDefaults& d) { d.remove(QStringLiteral("CorvaneUseNativeMode")); }},
    };
    for (const auto& [name, write] : writers) {
      SettingsUserDefaults defaults(path);
      write(defaults);
      QVERIFY2(modeOf(path) == 0600,
               qPrintable(QStringLiteral("%1: mode %2").arg(name).arg(modeOf(path), 0, 8)));
      QVERIFY2(
          modeOf(folder) == expectedFolderMode,
          qPrintable(QStringLiteral("%1: folder mode %2").arg(name).arg(modeOf(folder), 0, 8)));
    }
    const SettingsUserDefaults reread(path);
    QCOMPARE(reread.string(QStringLiteral("CorvaneConversationManifest")),
             std::optional<QString>(QStringLiteral("/m.json")));
    QVERIFY(!reread.contains(QStringLiteral("CorvaneUseNativeMode")));
    if (fileMode != kMissing) {
      QCOMPARE(reread.string(QStringLiteral("CorvaneSavedAccount")),
               std::optional<QString>(QStringLiteral("13800138000")));
    }
  }

  // The launcher's own location: the configuration folder of this private session.
  void nativeLocation() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) QSKIP("needs the private session's own XDG_CONFIG_HOME");
    SettingsUserDefaults defaults;
    defaults.setString(QStringLiteral("CorvaneSavedAccount"), QStringLiteral("13800138000"));
    const QString path = QSettings().fileName();
    QCOMPARE(path, config + QStringLiteral("/Corvane/Corvane.conf"));
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(config + QStringLiteral("/Corvane")), 0700);
  }
};

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // The same settings location as the launcher's own.
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  SettingsFileTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "settings_file_test.moc"
