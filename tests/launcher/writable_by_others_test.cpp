// Who can change a program before the launcher runs it: the rule for one entry as a table, then
// real files and folders owned by another user, writable by all, under a sticky folder and
// reached through links.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "platform/writable_by_others.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;
constexpr gid_t kPrivateGroup = 1000;
constexpr gid_t kSharedGroup = 100;

bool onlyPrivateGroupTrusted(gid_t group) {
  return group == kPrivateGroup;
}

void makeFile(const QString& path, QFileDevice::Permissions permissions) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n");
  file.close();
  QVERIFY(file.setPermissions(permissions));
}

void changeMode(const QString& path, mode_t mode) {
  QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

uid_t nobody() {
  const passwd* account = ::getpwnam("nobody");
  return account ? account->pw_uid : 65534;
}

void giveTo(const QString& path, uid_t owner) {
  QCOMPARE(::lchown(QFile::encodeName(path).constData(), owner, static_cast<gid_t>(-1)), 0);
}

const auto kProgram = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

}  // namespace

class WritableByOthersTest : public QObject {
  Q_OBJECT

 private slots:
  void rule_data() {
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<int>("childOwner");  // -1: none
    QTest::addColumn<bool>("changeable");
    const uint file = S_IFREG;
    const uint folder = S_IFDIR;
    QTest::newRow("the user's own program")
        << kUser << kPrivateGroup << (file | 0755) << -1 << false;
    QTest::newRow("root's folder") << 0u << 0u << (folder | 0755) << int(kUser) << false;
    QTest::newRow("another user's file, read-only")
        << kOther << kPrivateGroup << (file | 0555) << -1 << true;
    QTest::newRow("another user's folder")
        << kOther << kSharedGroup << (folder | 0755) << 0 << true;
    QTest::newRow("written by all") << kUser << kPrivateGroup << (file | 0757) << -1 << true;
    QTest::newRow("a folder written by all") << 0u << 0u << (folder | 0777) << int(kUser) << true;
    QTest::newRow("written by a shared group")
        << kUser << kSharedGroup << (file | 0775) << -1 << true;
    QTest::newRow("written by the user's own group")
        << kUser << kPrivateGroup << (file | 0775) << -1 << false;
    QTest::newRow("sticky, the entry inside is the user's")
        << 0u << 0u << (folder | 01777) << int(kUser) << false;
    QTest::newRow("sticky, the entry inside is root's")
        << 0u << 0u << (folder | 01777) << 0 << false;
    QTest::newRow("sticky, the entry inside is another user's")
        << 0u << 0u << (folder | 01777) << int(kOther) << true;
    QTest::newRow("a sticky file protects nothing")
        << kUser << kPrivateGroup << (file | 01777) << -1 << true;
    QTest::newRow("a link's mode") << kUser << kPrivateGroup << uint(S_IFLNK | 0777) << -1 << false;
    QTest::newRow("another user's link")
        << kOther << kPrivateGroup << uint(S_IFLNK | 0777) << -1 << true;
  }
  void rule() {
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(uint, mode);
    QFETCH(int, childOwner);
    QFETCH(bool, changeable);
    const std::optional<uid_t> child =
        childOwner < 0 ? std::nullopt : std::optional<uid_t>(static_cast<uid_t>(childOwner));
    QCOMPARE(othersCanChange({owner, group, mode}, kUser, child, onlyPrivateGroupTrusted),
             changeable);
  }

  // The entry named is the first one others can change, from the root down, then along the
  // path a link leads to; what only the user and root can change passes.
  void findsTheEntryOthersCanChange() {
    if (::geteuid() != 0) QSKIP("giving files to another user needs root");
    const uid_t user = ::geteuid();
    TestDir root;
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    const QString program = base + QStringLiteral("/prefix/bin/codex");
    makeFile(program, kProgram);
    QCOMPARE(entryOthersCanChange(program, user), std::nullopt);
    QCOMPARE(entryOthersCanChange(QStringLiteral("relative/codex"), user),
             QStringLiteral("relative/codex"));
    QCOMPARE(entryOthersCanChange(base + QStringLiteral("/prefix/bin/none"), user),
             base + QStringLiteral("/prefix/bin/none"));

    // Written by all: the file, then a folder above it (the higher one is named first).
    changeMode(program, 0757);
    QCOMPARE(entryOthersCanChange(program, user), program);
    changeMode(program, 0755);
    changeMode(base + QStringLiteral("/prefix"), 0777);
    changeMode(base + QStringLiteral("/prefix/bin"), 0777);
    QCOMPARE(entryOthersCanChange(program, user), base + QStringLiteral("/prefix"));
    changeMode(base + QStringLiteral("/prefix"), 0755);
    changeMode(base + QStringLiteral("/prefix/bin"), 0755);

    // Another user's folder, even one they cannot write through its mode bits, and their file.
    giveTo(base + QStringLiteral("/prefix"), nobody());
    QCOMPARE(entryOthersCanChange(program, user), base + QStringLiteral("/prefix"));
    giveTo(base + QStringLiteral("/prefix"), user);
    giveTo(program, nobody());
    QCOMPARE(entryOthersCanChange(program, user), program);
    giveTo(program, user);

    // A sticky folder written by all holds the user's own entry safely, not another user's.
    const QString shared = base + QStringLiteral("/shared");
    QVERIFY(QDir().mkpath(shared + QStringLiteral("/mine")));
    changeMode(shared, 01777);
    makeFile(shared + QStringLiteral("/mine/codex"), kProgram);
    QCOMPARE(entryOthersCanChange(shared + QStringLiteral("/mine/codex"), user), std::nullopt);
    giveTo(shared + QStringLiteral("/mine"), nobody());
    QCOMPARE(entryOthersCanChange(shared + QStringLiteral("/mine/codex"), user), shared);

    // A link is judged by its own folder and by where it leads.
    const QString link = base + QStringLiteral("/prefix/bin/codex-link");
    QVERIFY(QFile::link(shared + QStringLiteral("/mine/codex"), link));
    QCOMPARE(entryOthersCanChange(link, user), shared);
    giveTo(shared + QStringLiteral("/mine"), user);
    QCOMPARE(entryOthersCanChange(link, user), std::nullopt);
    const QString openFolder = base + QStringLiteral("/open");
    QVERIFY(QDir().mkpath(openFolder));
    changeMode(openFolder, 0777);
    QVERIFY(QFile::link(program, openFolder + QStringLiteral("/codex")));
    QCOMPARE(entryOthersCanChange(openFolder + QStringLiteral("/codex"), user), openFolder);
  }
};

QTEST_GUILESS_MAIN(WritableByOthersTest)
#include "writable_by_others_test.moc"
