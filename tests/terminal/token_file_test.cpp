// The token file and the keychain that falls back on it: the file is the user's alone from its
// first byte, every change is whole or not at all, and the window's keychain reads what the
// terminal's wrote where no keyring answered. The real QtKeychain is used as the keyring: the
// test runs once without a session bus and once with a private keyring (CORVANE_TEST_KEYRING=1).
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "platform/keychain_qtkeychain.h"
#include "platform/keychain_with_file.h"
#include "platform/token_file.h"

using namespace corvane::launcher;
using namespace Qt::StringLiterals;

namespace {

const QString kService = u"com.corvane.launcher.session"_s;

mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A keyring that answers through the event loop, as the real one does, and refuses everything
// while `refusing`.
class ScriptedKeyring final : public Keychain {
 public:
  QMap<QPair<QString, QString>, QString> items;
  bool refusing = false;

  void read(const QString& service, const QString& account, ReadDone done) override {
    std::optional<QString> secret;
    if (!refusing && items.contains({service, account})) secret = items.value({service, account});
    QTimer::singleShot(0, [done = std::move(done), secret] { done(secret); });
  }
  void write(const QString& service, const QString& account, const QString& secret,
             WriteDone done) override {
    if (!refusing) items.insert({service, account}, secret);
    QTimer::singleShot(0, [done = std::move(done), stored = !refusing] {
      if (done) done(stored);
    });
  }
  void remove(const QString& service, const QString& account) override {
    if (!refusing) items.remove({service, account});
  }
};

std::optional<QString> readNow(Keychain& keychain, const QString& account) {
  std::optional<std::optional<QString>> answer;
  keychain.read(kService, account, [&](std::optional<QString> secret) { answer = secret; });
  if (!QTest::qWaitFor([&] { return answer.has_value(); }, 30000)) return u"<no answer>"_s;
  return *answer;
}

bool writeNow(Keychain& keychain, const QString& account, const QString& secret) {
  std::optional<bool> answer;
  keychain.write(kService, account, secret, [&](bool stored) { answer = stored; });
  return QTest::qWaitFor([&] { return answer.has_value(); }, 30000) && *answer;
}

void settle(KeychainWithFile& keychain) {
  bool settled = false;
  keychain.whenSettled([&] { settled = true; });
  QVERIFY(QTest::qWaitFor([&] { return settled; }, 30000));
}

}  // namespace

class TokenFileTest : public QObject {
  Q_OBJECT

 private slots:
  // Made where nothing was: the folder 0700, the file 0600, no temporary left; a folder that was
  // open to others (made by hand, or by an older program) is closed first.
  void theFileIsTheUsersAlone_data() {
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("new folder") << false;
    QTest::newRow("folder open to others") << true;
  }
  void theFileIsTheUsersAlone() {
    QFETCH(bool, folderExists);
    QTemporaryDir root;
    const QString folder = root.filePath(u"config/Corvane"_s);
    if (folderExists) {
      QVERIFY(QDir().mkpath(folder));
      QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
    TokenFile file(folder + u"/credentials.json"_s);
    QVERIFY(file.write(kService, u"13800138000"_s, u"cvs_one"_s));
    QCOMPARE(modeOf(folder), mode_t{0700});
    QCOMPARE(modeOf(file.path()), mode_t{0600});
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"credentials.json"_s});
    QCOMPARE(file.read(kService, u"13800138000"_s), u"cvs_one"_s);
  }

  // A write killed between making its temporary and renaming it leaves a copy of the secrets: the
  // next change removes such leftovers, and nothing else in the folder.
  void leftoverTemporariesAreRemoved() {
    QTemporaryDir root;
    const QString folder = root.filePath(u"Corvane"_s);
    TokenFile file(folder + u"/credentials.json"_s);
    QVERIFY(file.write(kService, u"13800138000"_s, u"cvs_one"_s));
    for (const QString& name : {u".credentials.json.Ab3xYz"_s, u"settings.conf"_s}) {
      QFile other(folder + u'/' + name);
      QVERIFY(other.open(QIODevice::WriteOnly));
      other.write("{\"com.corvane.launcher.session\": {\"13800138000\": \"cvs_old\"}}");
    }
    QVERIFY(file.write(kService, u"13900139000"_s, u"cvs_two"_s));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"credentials.json"_s, u"settings.conf"_s}));
  }

  // Items of several accounts and services live side by side; removing the last one removes the
  // file.
  void itemsComeAndGoOneByOne() {
    QTemporaryDir root;
    TokenFile file(root.filePath(u"Corvane/credentials.json"_s));
    QVERIFY(file.write(kService, u"13800138000"_s, u"cvs_one"_s));
    QVERIFY(file.write(kService, u"13900139000"_s, u"cvs_two"_s));
    QVERIFY(file.write(u"com.corvane.launcher.gateway-key"_s, u"13800138000"_s, u"sk-x"_s));
    QVERIFY(file.write(kService, u"13800138000"_s, u"cvs_three"_s));
    QCOMPARE(file.read(kService, u"13800138000"_s), u"cvs_three"_s);
    QCOMPARE(file.read(kService, u"13900139000"_s), u"cvs_two"_s);
    QVERIFY(file.remove(kService, u"13800138000"_s));
    QCOMPARE(file.read(kService, u"13800138000"_s), std::nullopt);
    QCOMPARE(file.read(kService, u"13900139000"_s), u"cvs_two"_s);
    QVERIFY(file.remove(kService, u"13900139000"_s));
    QVERIFY(file.remove(u"com.corvane.launcher.gateway-key"_s, u"13800138000"_s));
    QVERIFY(!QFile::exists(file.path()));
    QVERIFY(file.remove(kService, u"13800138000"_s));  // nothing left to remove
  }

  // A write that cannot be made leaves the file byte for byte as it was: a folder that cannot
  // change (immutable), a folder that is a link to somewhere else.
  void aFailedWriteChangesNothing_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("immutable folder") << u"immutable"_s;
    QTest::newRow("folder is a link") << u"link"_s;
  }
  void aFailedWriteChangesNothing() {
    QFETCH(QString, obstacle);
    QTemporaryDir root;
    const QString folder = root.filePath(u"Corvane"_s);
    QString path = folder + u"/credentials.json"_s;
    TokenFile file(path);
    QVERIFY(file.write(kService, u"13800138000"_s, u"cvs_old"_s));
    if (obstacle == u"link") {
      const QString elsewhere = root.filePath(u"elsewhere"_s);
      QVERIFY(QDir().rename(folder, elsewhere));
      QVERIFY(QFile::link(elsewhere, folder));
      path = elsewhere + u"/credentials.json"_s;
    }
    const QByteArray before = bytesOf(path);
    const mode_t folderMode = modeOf(QFileInfo(path).absolutePath());
    if (obstacle == u"immutable") {
      if (QProcess::execute(u"chattr"_s, {u"+i"_s, folder}) != 0)
        QSKIP("chattr +i is refused here");
    }
    const bool written = file.write(kService, u"13800138000"_s, u"cvs_new"_s);
    const bool removed = file.remove(kService, u"13800138000"_s);
    if (obstacle == u"immutable") QProcess::execute(u"chattr"_s, {u"-i"_s, folder});
    QVERIFY(!written);
    QVERIFY(!removed);
    // Why, naming the place, for the user to mend.
    QVERIFY2(file.failure().contains(folder), qPrintable(file.failure()));
    QCOMPARE(bytesOf(path), before);
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), folderMode);
    QCOMPARE(QDir(QFileInfo(path).absolutePath())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"credentials.json"_s});
  }

  // The terminal's keychain and the window's over one keyring and one file: what the terminal
  // had to put in the file the window reads; what the keyring takes never stays in the file.
  void theWindowFindsTheTerminalsSession_data() {
    QTest::addColumn<bool>("keyringRefuses");
    QTest::newRow("no keyring") << true;
    QTest::newRow("keyring") << false;
  }
  void theWindowFindsTheTerminalsSession() {
    QFETCH(bool, keyringRefuses);
    QTemporaryDir root;
    const QString path = root.filePath(u"Corvane/credentials.json"_s);
    auto* shared = new ScriptedKeyring;  // owned by the terminal's keychain
    shared->refusing = keyringRefuses;
    struct Forward final : Keychain {  // the window's view of the same keyring
      ScriptedKeyring& to;
      explicit Forward(ScriptedKeyring& keyring) : to(keyring) {}
      void read(const QString& s, const QString& a, ReadDone d) override { to.read(s, a, d); }
      void write(const QString& s, const QString& a, const QString& v, WriteDone d) override {
        to.write(s, a, v, d);
      }
      void remove(const QString& s, const QString& a) override { to.remove(s, a); }
    };
    KeychainWithFile terminal(std::unique_ptr<Keychain>(shared), TokenFile(path),
                              KeychainWithFile::Writes::FileWhenRefused);
    KeychainWithFile window(std::make_unique<Forward>(*shared), TokenFile(path),
                            KeychainWithFile::Writes::KeyringOnly);

    QVERIFY(writeNow(terminal, u"13800138000"_s, u"cvs_terminal"_s));
    QCOMPARE(terminal.inFile(kService, u"13800138000"_s), keyringRefuses);
    QCOMPARE(readNow(window, u"13800138000"_s), u"cvs_terminal"_s);

    // The window never writes the file: where the keyring refuses, nothing is stored.
    QCOMPARE(writeNow(window, u"13900139000"_s, u"cvs_window"_s), !keyringRefuses);
    QVERIFY(!window.inFile(kService, u"13900139000"_s));

    terminal.remove(kService, u"13800138000"_s);
    settle(terminal);
    QCOMPARE(readNow(window, u"13800138000"_s), std::nullopt);
    QVERIFY(!QFile::exists(path));
  }

  // A session saved in the file while no keyring answered (a login over SSH) is found once the
  // keyring answers without it (the desktop later); a new sign-in there moves it into the
  // keyring and out of the file.
  void aFileSessionSurvivesAKeyringThatLacksIt() {
    QTemporaryDir root;
    const QString path = root.filePath(u"Corvane/credentials.json"_s);
    QVERIFY(TokenFile(path).write(kService, u"13800138000"_s, u"cvs_ssh"_s));
    auto keyring = std::make_unique<ScriptedKeyring>();
    ScriptedKeyring& items = *keyring;
    KeychainWithFile window(std::move(keyring), TokenFile(path),
                            KeychainWithFile::Writes::KeyringOnly);
    QCOMPARE(readNow(window, u"13800138000"_s), u"cvs_ssh"_s);
    QVERIFY(writeNow(window, u"13800138000"_s, u"cvs_desktop"_s));
    settle(window);
    QCOMPARE(items.items.value({kService, u"13800138000"_s}), u"cvs_desktop"_s);
    QVERIFY(!QFile::exists(path));
  }

  // The real keyring of this session: with none (no session bus) the terminal's write lands in
  // the file and is read back; with one, it lands in the keyring and no file is written.
  void theRealKeyringOrTheFile() {
    const bool keyring = qEnvironmentVariableIntValue("CORVANE_TEST_KEYRING") == 1;
    QTemporaryDir root;
    const QString path = root.filePath(u"Corvane/credentials.json"_s);
    const QString account =
        u"1380013%1"_s.arg(QCoreApplication::applicationPid() % 10000, 4, 10, QLatin1Char('0'));
    KeychainWithFile terminal(std::make_unique<QtKeychain>(std::chrono::seconds(10)),
                              TokenFile(path), KeychainWithFile::Writes::FileWhenRefused);
    QVERIFY(writeNow(terminal, account, u"cvs_real"_s));
    QCOMPARE(QFile::exists(path), !keyring);
    QCOMPARE(readNow(terminal, account), u"cvs_real"_s);
    terminal.remove(kService, account);
    settle(terminal);
    QCOMPARE(readNow(terminal, account), std::nullopt);
    QVERIFY(!QFile::exists(path));
  }
};

QTEST_GUILESS_MAIN(TokenFileTest)
#include "token_file_test.moc"
