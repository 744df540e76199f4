// The folder Codex starts in: what a typed path names, how a path is shown, and the setting as
// the user defaults file keeps it between runs.
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include "codex/codex_folder.h"
#include "platform/user_defaults_settings.h"
#include "test_dir.h"

using namespace corvane::launcher;
using corvane::launcher::test::TestDir;

// Checks how a typed path becomes a folder, how a folder is shown to the user, and how the choice
// outlives a run. Two table tests call chosenFolderOf and shownFolder directly, with the home
// passed in, so the real home of the account plays no part. The last test builds a settings store
// and a CodexFolder three times over one file, each pair standing for one run of the launcher. Its
// blocks depend on their order: the default is stored first, then replaced by a choice, then read
// back.
class CodexFolderTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs typedFolders once for each row. The test's directory does not exist yet when the
  // rows are built, so ROOT holds its place. Each row fills in either folder or problem, and
  // leaves the other empty.
  void typedFolders_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("folder");   // below the test's root; empty when refused
    QTest::addColumn<QString>("problem");  // the reason, when refused
    QTest::newRow("absolute") << QStringLiteral("ROOT/home/project")
                              << QStringLiteral("home/project") << QString();
    QTest::newRow("spaces around, trailing slash")
        << QStringLiteral("  ROOT/home/project/  ") << QStringLiteral("home/project") << QString();
    // The test never creates home/other, so the dots have to be resolved in the text. Looking up
    // the raw path on disk would fail at that segment.
    QTest::newRow("dot segments") << QStringLiteral("ROOT/home/./other/../project")
                                  << QStringLiteral("home/project") << QString();
    QTest::newRow("tilde") << QStringLiteral("~") << QStringLiteral("home") << QString();
    QTest::newRow("below the tilde")
        << QStringLiteral("~/project") << QStringLiteral("home/project") << QString();
    QTest::newRow("a name with spaces")
        << QStringLiteral("~/my work") << QStringLiteral("home/my work") << QString();
    QTest::newRow("empty") << QStringLiteral("  ") << QString()
                           << QStringLiteral("请填写文件夹路径");
    QTest::newRow("relative") << QStringLiteral("project") << QString()
                              << QStringLiteral("请填写完整路径，例如 ~/projects/demo");
    // Only a tilde standing alone or followed by a slash means the home. This one gets the same
    // answer as a relative path.
    QTest::newRow("another user's tilde") << QStringLiteral("~root/project") << QString()
                                          << QStringLiteral("请填写完整路径，例如 ~/projects/demo");
    // The reason shows the short tilde form, not the expanded path.
    QTest::newRow("missing") << QStringLiteral("~/gone") << QString()
                             << QStringLiteral("文件夹不存在：~/gone");
    QTest::newRow("a file") << QStringLiteral("~/notes.txt") << QString()
                            << QStringLiteral("这不是文件夹：~/notes.txt");
  }

  void typedFolders() {
    QFETCH(QString, typed);
    QFETCH(QString, folder);
    QFETCH(QString, problem);
    TestDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("home/project"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("home/my work"))));
    QFile notes(root.filePath(QStringLiteral("home/notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    const QString home = root.filePath(QStringLiteral("home"));
    // replace() edits its string in place, hence the copy of the fetched value.
    const auto chosen =
        chosenFolderOf(QString(typed).replace(QStringLiteral("ROOT"), root.path()), home);
    if (folder.isEmpty()) {
      QVERIFY(!chosen);
      QCOMPARE(chosen.error(), problem);
    } else {
      QVERIFY2(chosen, qPrintable(chosen.error()));
      QCOMPARE(*chosen, root.filePath(folder));
    }
  }

  void shownFolders_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the home") << QStringLiteral("/home/ada") << QStringLiteral("/home/ada")
                              << QStringLiteral("~");
    // The home ends in a slash here, and the result must still be ~/Codex, not ~Codex.
    QTest::newRow("below it") << QStringLiteral("/home/ada/Codex") << QStringLiteral("/home/ada/")
                              << QStringLiteral("~/Codex");
    // A plain prefix comparison would match /home/ada inside /home/adam, so the match has to end
    // at a path separator.
    QTest::newRow("a name that only begins like it")
        << QStringLiteral("/home/adam/Codex") << QStringLiteral("/home/ada")
        << QStringLiteral("/home/adam/Codex");
    QTest::newRow("elsewhere") << QStringLiteral("/srv/work") << QStringLiteral("/home/ada")
                               << QStringLiteral("/srv/work");
    // Each absolute path lies below /, but shortening on that ground would give ~/srv/work, so
    // such a home shortens nothing.
    QTest::newRow("a home of /") << QStringLiteral("/srv/work") << QStringLiteral("/")
                                 << QStringLiteral("/srv/work");
  }

  void shownFolders() {
    QFETCH(QString, path);
    QFETCH(QString, home);
    QFETCH(QString, shown);
    QCOMPARE(shownFolder(path, home), shown);
  }

  // At first ~/Codex, made at the first start and kept as the folder last used; a choice is kept
  // in the settings file, read back by the next run, and a refused one changes nothing.
  void theSettingPersists() {
    TestDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString project = root.filePath(QStringLiteral("project"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(project));
    // Nothing here creates the settings folder, so storing the first value has to work without it.
    const QString ini = root.filePath(QStringLiteral("settings/Corvane.conf"));
    {
      // The inner block ends the run: both objects are destroyed before the next pair opens the
      // same file.
      SettingsUserDefaults defaults(ini);
      CodexFolder folder(defaults, home);
      QCOMPARE(folder.path(), home + QStringLiteral("/Codex"));
      QCOMPARE(folder.shownPath(), QStringLiteral("~/Codex"));
      QVERIFY(!QFileInfo::exists(home + QStringLiteral("/Codex")));  // nothing made before a start
      QCOMPARE(folder.prepareForStart(), home + QStringLiteral("/Codex"));
      QVERIFY(QFileInfo(home + QStringLiteral("/Codex")).isDir());
      // The stored value is the full path; the tilde form is for display only.
      QCOMPARE(defaults.string(QString::fromLatin1(CodexFolder::kDefaultsKey)),
               home + QStringLiteral("/Codex"));
    }
    {
      SettingsUserDefaults defaults(ini);
      CodexFolder folder(defaults, home);
      QSignalSpy changed(&folder, &CodexFolder::pathChanged);
      // The added slash is dropped before the path is kept, as the comparison with project shows.
      QVERIFY(folder.choose(project + u'/'));
      QCOMPARE(changed.count(), 1);
      QCOMPARE(folder.path(), project);
      QVERIFY(folder.problem().isEmpty());
      // A refusal sets problem() but leaves the path alone and emits no second pathChanged, so the
      // count stays at 1.
      QVERIFY(!folder.choose(QStringLiteral("~/nowhere")));
      QCOMPARE(folder.problem(), QStringLiteral("文件夹不存在：~/nowhere"));
      QCOMPARE(folder.path(), project);
      QCOMPARE(changed.count(), 1);
    }
    SettingsUserDefaults defaults(ini);
    CodexFolder folder(defaults, home);
    QCOMPARE(folder.path(), project);
    QCOMPARE(folder.prepareForStart(), project);
    // A chosen folder that has gone is not made again: the start names it instead.
    QVERIFY(QDir(project).removeRecursively());
    // The path comes back although the folder is gone, so a returned path is no proof that the
    // folder exists.
    QCOMPARE(folder.prepareForStart(), project);
    QVERIFY(!QFileInfo::exists(project));
  }
};

// The guiless main needs no display. The moc include after it is required because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CodexFolderTest)
#include "codex_folder_test.moc"
