// The Codex CLI on Linux: finding `codex`, reading its version, telling its sessions from its
// app-servers by the Codex home they use, stopping only the app-servers, and opening a terminal.
// Real processes: the pinned Codex CLI (its npm launcher and native program), an interactive
// session in a private tmux server, and fake terminal emulators that record how they were run.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

#include "codex/process_control.h"
#include "codex/switch_transaction.h"
#include "codex/users_codex.h"
#include "codex_cli_processes.h"
#include "platform/codex_cli.h"
#include "platform/codex_processes_linux.h"
#include "platform/normalised_path.h"
#include "platform/terminal_linux.h"
#include "service/desktop_installer.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

// Sets the mode to owner read, write and execute only, so the file itself gives group and others
// no write access; passesOverProgramsOthersCanChange relies on this to put the blame on the
// folder. A failed QVERIFY returns from this helper alone: the test is marked failed, but its
// caller goes on to the next line.
void writeExecutable(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
  // Closed before anything runs it, since Linux refuses to execute a file that is still open for
  // writing.
  file.close();
  QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Starts from an empty environment, not from this process's own, so a search sees only the
// variables a test names. If a name is given twice, the later value replaces the earlier one.
QProcessEnvironment environmentWith(std::initializer_list<std::pair<QString, QString>> values) {
  QProcessEnvironment environment;
  for (const auto& [name, value] : values)
    environment.insert(name, value);
  return environment;
}

// Returns copies in the order found, so a result stays usable as a snapshot after the processes
// have changed or ended.
std::vector<CodexProcess> ofKind(const std::vector<CodexProcess>& processes,
                                 CodexProcessKind kind) {
  std::vector<CodexProcess> kept;
  for (const CodexProcess& process : processes)
    if (process.kind == kind) kept.push_back(process);
  return kept;
}

// The programs the recording terminal scripts run, and nothing else of this machine.
QString tools(const QTemporaryDir& root) {
  return toolFolder(root.filePath(QStringLiteral("tools")),
                    {QStringLiteral("mv"), QStringLiteral("env")});
}

bool lists(const std::vector<CodexProcess>& processes, pid_t pid) {
  return std::ranges::any_of(processes, [&](const auto& p) { return p.process.pid == pid; });
}

}  // namespace

// Qt Test runs each private slot as one test, and a slot whose name ends in _data fills the rows
// for the slot of the same name without that ending. Tests that need files create their own
// TestDir, so none depends on what another left behind or on the order they run in. Where the
// pinned CLI or tmux is needed and absent, QSKIP ends the test at that point, and checks placed
// above it have already run.
class CodexCliTest : public QObject {
  Q_OBJECT

 private slots:
  void commandKind_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("appServer");
    QTest::newRow("interactive, no arguments") << QStringList{} << false;
    QTest::newRow("app-server") << QStringList{"app-server"} << true;
    QTest::newRow("app-server with its options")
        << QStringList{"app-server", "--listen", "stdio://"} << true;
    // The values of -c and --enable have to be skipped along with their options. Otherwise
    // model="x" or y would be taken for the first plain argument and the command would look like a
    // session.
    QTest::newRow("options with values first")
        << QStringList{"-c", "model=\"x\"", "--enable", "y", "app-server"} << true;
    // Here app-server is the value of -m, so no subcommand is left and the process counts as a
    // session. Reading it as an app-server would let stopCodexAppServers end a user's session.
    QTest::newRow("an option value that reads app-server")
        << QStringList{"-m", "app-server"} << false;
    QTest::newRow("--opt=value form") << QStringList{"--model=gpt", "app-server"} << true;
    // Only the first plain argument can be the subcommand; exec takes that place and app-server is
    // merely its prompt.
    QTest::newRow("exec with app-server as its prompt")
        << QStringList{"exec", "app-server"} << false;
    QTest::newRow("mcp-server") << QStringList{"mcp-server"} << false;
    QTest::newRow("a prompt") << QStringList{"fix the build"} << false;
    // -i goes on taking values after a.png, so app-server is read as one more image and not as a
    // subcommand.
    QTest::newRow("images take many values: a session")
        << QStringList{"-i", "a.png", "app-server"} << false;
    // Whatever follows -- is plain text for the prompt, even when it spells a subcommand.
    QTest::newRow("after --") << QStringList{"--", "app-server"} << false;
  }
  void commandKind() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, appServer);
    // Compares only whether the kind is AppServer, so the rows marked false do not say which other
    // kind is returned.
    QCOMPARE(codexCommandKind(arguments) == CodexProcessKind::AppServer, appServer);
  }

  void codexHomeOfEnvironment_data() {
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("home");
    // The block has the form of a Linux process environment: NAME=value entries, each ended by a
    // NUL. The length is passed because QByteArray would otherwise stop at the first NUL: 12 bytes
    // for HOME, 21 for CODEX_HOME and two NULs make 35. The row also shows that CODEX_HOME wins
    // although HOME comes first.
    QTest::newRow("CODEX_HOME") << QByteArray("HOME=/home/u\0CODEX_HOME=/srv/codex\0", 35) << "/w"
                                << "/srv/codex";
    // A relative value means something only against the folder its process runs in, so /w and
    // sandbox/home give /w/sandbox/home. The test's own working folder must play no part.
    QTest::newRow("relative CODEX_HOME against the working folder")
        << QByteArray("CODEX_HOME=sandbox/home\0", 24) << "/w"
        << "/w/sandbox/home";
    QTest::newRow("empty CODEX_HOME counts as unset")
        << QByteArray("CODEX_HOME=\0HOME=/home/u\0", 25) << "/w"
        << "/home/u/.codex";
    // Built without a length, so this entry has no closing NUL; the last entry must be read even
    // when it is not terminated.
    QTest::newRow("HOME only") << QByteArray("HOME=/home/u") << "/w"
                               << "/home/u/.codex";
    // The name must match from the start of an entry. A plain search for CODEX_HOME= would hit the
    // middle of MY_CODEX_HOME=/x and return /x in place of /h/.codex.
    QTest::newRow("a look-alike name") << QByteArray("MY_CODEX_HOME=/x\0HOME=/h\0", 25) << "/w"
                                       << "/h/.codex";
    // With neither variable there is no home to derive, and the answer is an empty string, not a
    // path built from the working folder.
    QTest::newRow("nothing known") << QByteArray() << "/w"
                                   << "";
  }
  void codexHomeOfEnvironment() {
    QFETCH(QByteArray, environment);
    QFETCH(QString, folder);
    QFETCH(QString, home);
    // The qualified name is needed: inside the class the bare name finds this slot, which hides
    // the free function. The same holds for versionFromOutput below.
    QCOMPARE(corvane::launcher::codexHomeOfEnvironment(environment, folder), home);
  }

  void versionFromOutput_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("version");
    QTest::newRow("codex-cli") << QByteArray("codex-cli 0.177.3\n") << "0.177.3";
    QTest::newRow("pre-release") << QByteArray("codex-cli 0.178.0-alpha.2\n") << "0.178.0-alpha.2";
    // A valid first line is not enough; output with anything after it is rejected whole.
    QTest::newRow("two lines") << QByteArray("codex-cli 0.177.3\nmore\n") << "";
    QTest::newRow("another program") << QByteArray("node v20.1.0\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
  }
  void versionFromOutput() {
    QFETCH(QByteArray, output);
    QFETCH(QString, version);
    // An absent version is turned into an empty string, so the rows that expect "" stand for
    // output that yields no version.
    QCOMPARE(corvane::launcher::versionFromOutput(output).value_or(QString()), version);
  }

  // PATH first, then the user's own install places; folders that hold no executable `codex`
  // are passed over.
  void findsTheCliWhereUsersInstallIt() {
    TestDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString onPath = root.filePath(QStringLiteral("path-bin/codex"));
    const QString local = home + QStringLiteral("/.local/bin/codex");
    const QString npmPrefix = root.filePath(QStringLiteral("npm-prefix/bin/codex"));
    writeExecutable(local, "#!/bin/sh\n");
    writeExecutable(npmPrefix, "#!/bin/sh\n");
    QDir().mkpath(root.filePath(QStringLiteral("empty-bin")));
    QFile plain(root.filePath(QStringLiteral("empty-bin/codex")));  // not executable
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    const QString path = root.filePath(QStringLiteral("empty-bin"));
    // PATH holds only the codex that cannot be executed, so the search has to go on to
    // ~/.local/bin. The program under npm-prefix exists too, but nothing in this environment
    // points to it yet.
    QCOMPARE(findCodexCli(environmentWith({{"HOME", home}, {"PATH", path}})), local);

    writeExecutable(onPath, "#!/bin/sh\n");
    // Both PATH folders contain a codex. The first is passed over for lacking the execute bit, and
    // the second wins over the copy in ~/.local/bin, which still exists.
    QCOMPARE(findCodexCli(environmentWith(
                 {{"HOME", home}, {"PATH", path + u':' + root.filePath("path-bin")}})),
             onPath);

    // ~/.local/bin is searched before the npm prefix, so its copy must go before the prefix can be
    // tested.
    QVERIFY(QFile::remove(local));
    // The npm prefix from ~/.npmrc, with a tilde.
    QDir().rename(root.filePath(QStringLiteral("npm-prefix")), home + QStringLiteral("/npm-g"));
    QFile npmrc(home + QStringLiteral("/.npmrc"));
    QVERIFY(npmrc.open(QIODevice::WriteOnly));
    // The prefix is neither on the first line nor written without spaces around the equals sign,
    // so the reader must look through the lines and trim both sides. ~/npm-g then expands with the
    // HOME of the given environment.
    npmrc.write("registry=https://registry.example\nprefix = ~/npm-g\n");
    npmrc.close();
    const auto viaNpmrc = findCodexCli(environmentWith({{"HOME", home}, {"PATH", path}}));
    QCOMPARE(viaNpmrc, home + QStringLiteral("/npm-g/bin/codex"));
    // $NPM_CONFIG_PREFIX wins over ~/.npmrc.
    const QString other = root.filePath(QStringLiteral("other-prefix/bin/codex"));
    writeExecutable(other, "#!/bin/sh\n");
    // ~/.npmrc still names npm-g, which still holds a working codex, so this result can only come
    // from the variable taking precedence.
    QCOMPARE(findCodexCli(environmentWith({{"HOME", home},
                                           {"PATH", path},
                                           {"NPM_CONFIG_PREFIX", root.filePath("other-prefix")}})),
             other);
  }

  // A `codex` that someone else could have put in place is never used, even first on PATH; the
  // user learns which one and why. The same holds for a terminal named by $TERMINAL.
  void passesOverProgramsOthersCanChange() {
    TestDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString open = root.filePath(QStringLiteral("open-bin"));
    const QString local = home + QStringLiteral("/.local/bin/codex");
    writeExecutable(open + QStringLiteral("/codex"), "#!/bin/sh\n");
    writeExecutable(local, "#!/bin/sh\n");
    // Only the folder is opened up; the script in it stays writable by its owner alone. Write
    // access to a folder is enough to replace a file in it, so the program must be refused on
    // account of its folder.
    QVERIFY(QFile::setPermissions(
        open, QFile::permissions(open) | QFile::WriteOther | QFile::WriteGroup | QFile::ExeOther));
    // The npm prefix names a folder that does not exist, so that place offers no program and
    // ~/.local/bin is the one left to be found.
    const auto environment = environmentWith(
        {{"HOME", home}, {"PATH", open}, {"NPM_CONFIG_PREFIX", root.filePath("none")}});
    // A refusal does not end the search. The result carries both the program found later and the
    // pair for the refused one: first the program's path, then the path that others can change,
    // here the folder.
    const CodexCliSearch search = searchCodexCli(environment);
    QCOMPARE(search.program, local);
    QVERIFY(search.refused.has_value());
    QCOMPARE(search.refused->first, open + QStringLiteral("/codex"));
    QCOMPARE(search.refused->second, open);

    QVERIFY(QFile::remove(local));
    // With the local copy gone the refusal is all that remains, and it is what the texts below are
    // made from.
    const CodexCliSearch refusedOnly = searchCodexCli(environment);
    QCOMPARE(refusedOnly.program, std::nullopt);
    // The text uses %1 twice and one arg() call fills both places with the folder. arg() applies
    // to the literal before the install command is appended, so that command is not searched for
    // place markers.
    QCOMPARE(codexCliMissingText(refusedOnly),
             QStringLiteral(
                 "未使用 %1/codex：其他用户可以修改 %1。请把 Codex CLI 安装在只有你能修改的位置：")
                     .arg(open) +
                 kCodexCliInstallCommand);
    QCOMPARE(codexCliRowText(refusedOnly, std::nullopt),
             QStringLiteral("未使用 Codex CLI · 其他用户可以修改 ") + open);
    LauncherSettings settings;
    settings.configuredCodexHome = home + QStringLiteral("/.codex");
    const ProcessControl control(settings, nullptr);
    const auto launched = control.launchCodexCli(environment);
    QVERIFY(!launched.has_value());
    // Code 5 stands for a CLI that was found but refused. launchesTheCliInATerminal expects 1 when
    // there is none and 4 when there is no terminal, so a caller can tell the three apart.
    QCOMPARE(launched.error().code, 5);
    QCOMPARE(launched.error().message, codexCliMissingText(refusedOnly));
    QCOMPARE(cliNotStartedStatus(QStringLiteral("已切换到 Corvane 线路"), launched.error()),
             QStringLiteral("已切换到 Corvane 线路。") + codexCliMissingText(refusedOnly));

    writeExecutable(open + QStringLiteral("/my-term"), "#!/bin/sh\n");
    writeExecutable(home + QStringLiteral("/bin/xterm"), "#!/bin/sh\n");
    // $TERMINAL names my-term by its full path and PATH also leads to its folder. Both ways must
    // drop it, which leaves xterm from the user's own bin as the single entry.
    const auto terminals =
        terminalCommands(environmentWith({{"PATH", open + u':' + home + QStringLiteral("/bin")},
                                          {"TERMINAL", open + QStringLiteral("/my-term")}}),
                         {QStringLiteral("/opt/codex")});
    QCOMPARE(terminals.size(), std::size_t{1});
    QCOMPARE(terminals.front().program, home + QStringLiteral("/bin/xterm"));
  }

  // The version comes from the npm package's own package.json, without running anything; a
  // program outside that package, or a package.json that names no usable version, is asked.
  void readsTheVersionFromThePackage() {
    TestDir root;
    // Copies the layout of a global npm install: the package lies under lib/node_modules, and
    // bin/codex is a link into it.
    const QString package = root.filePath(QStringLiteral("prefix/lib/node_modules/@openai/codex"));
    const QString ran = root.filePath(QStringLiteral("ran"));
    // The script leaves a marker file when it runs and reports 1.2.3, a version that no
    // package.json here contains. The marker shows whether the program was started and the number
    // shows where an answer came from.
    writeExecutable(package + QStringLiteral("/bin/codex.js"),
                    "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\necho 'codex-cli 1.2.3'\n");
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("prefix/bin"))));
    const QString program = root.filePath(QStringLiteral("prefix/bin/codex"));
    // The link target is relative to the folder of the link, prefix/bin, so it leads to
    // prefix/lib/node_modules. The version lookup has to follow it to get from the program on PATH
    // to its package.
    QVERIFY(QFile::link(QStringLiteral("../lib/node_modules/@openai/codex/bin/codex.js"), program));
    // Truncate makes each call replace the whole content, and the file is flushed and closed when
    // the lambda returns, before the next lookup reads it.
    const auto writePackage = [&](const QByteArray& json) {
      QFile file(package + QStringLiteral("/package.json"));
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(json);
    };

    writePackage(
        R"({"name": "@openai/codex", "version": "9.8.7", "bin": {"codex": "bin/codex.js"}})");
    // 9.8.7 appears only in package.json. This check and the one for the missing marker must come
    // before any call that runs the script, since the marker is never removed.
    QCOMPARE(installedCodexCliVersion(program), QStringLiteral("9.8.7"));
    QVERIFY(!QFile::exists(ran));

    // In the raw string \n remains two characters, which the JSON parser turns into a real line
    // break. A version with a line break in it must not be accepted, as it could add a line of its
    // own wherever it is shown.
    writePackage(R"({"name": "@openai/codex", "version": "9.8.7\nforged line"})");
    QCOMPARE(codexPackageVersion(program), std::nullopt);
    writePackage(R"({"name": "some-other-tool", "version": "4.0.0"})");
    QCOMPARE(codexPackageVersion(program), std::nullopt);
    // The package has another name, so its 4.0.0 is ignored and the program itself is asked.
    QCOMPARE(installedCodexCliVersion(program), QStringLiteral("1.2.3"));
    QVERIFY(QFile::exists(ran));

    if (!codexCliInstalled()) QSKIP("the pinned Codex CLI is not installed");
    // Checked first because the next line compares two optionals, which would also be equal if
    // both were empty.
    QVERIFY(codexPackageVersion(kCodexCli).has_value());
    QCOMPARE(codexPackageVersion(kCodexCli), codexCliVersion(kCodexCli));
  }

  void readsTheVersionWithinItsLimit() {
    if (!codexCliInstalled()) QSKIP("the pinned Codex CLI is not installed");
    const auto version = codexCliVersion(kCodexCli);
    QVERIFY(version.has_value());
    QVERIFY(!version->isEmpty() && version->front().isDigit());

    TestDir root;
    const QString hanging = root.filePath(QStringLiteral("codex"));
    // exec puts sleep in the shell's own process, so ending that one process ends the sleep as
    // well and no child is left behind.
    writeExecutable(hanging, "#!/bin/sh\nexec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    QCOMPARE(codexCliVersion(hanging, std::chrono::milliseconds(300)), std::nullopt);
    // The limit is 300 ms and the program would sleep for 30 s. Ten seconds leaves room for a slow
    // machine and still shows that the call did not wait for the program to finish.
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(10));
    const QString failing = root.filePath(QStringLiteral("failing"));
    // The output alone would parse as 1.0.0; exit code 3 must make it count for nothing.
    writeExecutable(failing, "#!/bin/sh\necho 'codex-cli 1.0.0'\nexit 3\n");
    QCOMPARE(codexCliVersion(failing), std::nullopt);
  }

  // A platform package installed alone links nothing onto PATH: its program is found in the npm
  // global prefix (then /usr/local and /usr), after every `codex` of the search folders. The
  // pinned CLI's own platform package stands in for one installed so.
  void findsAPlatformPackageInstalledAlone() {
    TestDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString prefix = root.filePath(QStringLiteral("npm-prefix"));
    const QString package = prefix + QStringLiteral("/lib/node_modules/@openai/codex");
    const QString program = package + QStringLiteral("/vendor/x86_64-unknown-linux-musl/bin/codex");
    QDir().mkpath(root.filePath(QStringLiteral("empty-bin")));
    const auto environment = environmentWith({{"HOME", home},
                                              {"PATH", root.filePath(QStringLiteral("empty-bin"))},
                                              {"NPM_CONFIG_PREFIX", prefix}});
    // The environment is complete but the package is not there yet, so the result below is due to
    // the file written next and to nothing found earlier.
    QCOMPARE(findCodexCli(environment), std::nullopt);
    writeExecutable(program, "#!/bin/sh\necho 'codex-cli 0.181.0-alpha.34'\n");
    QCOMPARE(findCodexCli(environment), program);
    QCOMPARE(installedCodexCliVersion(program), QStringLiteral("0.181.0-alpha.34"));
    // A `codex` in the search folders comes first.
    writeExecutable(home + QStringLiteral("/.local/bin/codex"), "#!/bin/sh\n");
    QCOMPARE(findCodexCli(environment), home + QStringLiteral("/.local/bin/codex"));
    QVERIFY(QFile::remove(home + QStringLiteral("/.local/bin/codex")));

    if (!codexCliInstalled()) QSKIP("the pinned Codex CLI is not installed");
    // absolutePath() does not follow links, so the step up starts from the folder in which
    // kCodexCli is named and not from the folder its target lies in.
    const QString real =
        QFileInfo(kCodexCli).absolutePath() + QStringLiteral("/../@openai/codex-linux-x64");
    if (!QFileInfo(real + QStringLiteral("/vendor/x86_64-unknown-linux-musl/bin/codex")).isFile())
      QSKIP("the pinned CLI has no x86_64 platform package");
    QVERIFY(QDir(package).removeRecursively());
    QVERIFY(QFile::link(QDir::cleanPath(real), package));
    // The path comes back as it was searched for, through the prefix, and not as the target of the
    // link.
    QCOMPARE(findCodexCli(environment), program);
    QCOMPARE(installedCodexCliVersion(program), codexCliVersion(kCodexCli));
  }

  void oldestSupportedVersion_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("supported");
    QTest::newRow("the oldest") << QStringLiteral("0.140.0") << true;
    QTest::newRow("just before") << QStringLiteral("0.139.9") << false;
    QTest::newRow("much older") << QStringLiteral("0.120.0") << false;
    // A missing third number must not stop the comparison: 120 is already below 140.
    QTest::newRow("two numbers") << QStringLiteral("0.120") << false;
    QTest::newRow("newer patch") << QStringLiteral("0.140.1") << true;
    QTest::newRow("platform package") << QStringLiteral("0.177.3-linux-x64") << true;
    QTest::newRow("preview") << QStringLiteral("0.181.0-alpha.34") << true;
    // The parts are compared as numbers. As text, 1000 would sort before 140, because its second
    // character 0 comes before 4, and a newer version would be turned away.
    QTest::newRow("numbers past 0.99") << QStringLiteral("0.1000.0") << true;
    // The major number decides first, so 1.0 passes although its second number, 0, is below 140.
    QTest::newRow("a new major") << QStringLiteral("1.0") << true;
    // A version without any number cannot be shown to be too old, so it is let through.
    QTest::newRow("no number") << QStringLiteral("dev") << true;
  }
  void oldestSupportedVersion() {
    QFETCH(QString, version);
    QFETCH(bool, supported);
    QCOMPARE(codexCliVersionSupported(version), supported);
    QCOMPARE(codexCliTooOldText(QStringLiteral("0.120.0")),
             QStringLiteral("Codex CLI 0.120.0 过旧，请先升级：npm install -g @openai/codex"));
  }

  // `codex debug models` after the switch: it must succeed and list exactly the catalog's models.
  void judgesTheModelListing_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");
    // An empty optional means that the listing is accepted; otherwise the column holds the exact
    // text shown to the user.
    QTest::addColumn<std::optional<QString>>("problem");
    const QStringList ids{QStringLiteral("gpt-5.5"), QStringLiteral("gpt-x")};
    // A warning on the error stream does not matter when the exit code is 0 and the models match.
    QTest::newRow("lists them") << 0
                                << QByteArray(
                                       R"({"models": [{"slug": "gpt-5.5"}, {"slug": "gpt-x"}]})")
                                << QByteArray("WARNING: proceeding\n") << std::optional<QString>();
    // With a failing exit code, the line that starts with Error: is picked out and the warning
    // before it is left out.
    QTest::newRow("its own error line")
        << 1 << QByteArray()
        << QByteArray(
               "WARNING: proceeding\nError: failed to parse model_catalog_json path `c` as "
               "JSON: missing field `supports_reasoning_summaries` at line 62 column 5\n")
        << std::optional(QStringLiteral(
               "Error: failed to parse model_catalog_json path `c` as JSON: missing field "
               "`supports_reasoning_summaries` at line 62 column 5"));
    // With no such line, whatever the program did write is used, trimmed of its surrounding
    // blanks. The next row has no output at all and falls back to the exit code.
    QTest::newRow("no error line") << 2 << QByteArray() << QByteArray("  unrecognized\n")
                                   << std::optional(QStringLiteral("unrecognized"));
    QTest::newRow("silent") << 3 << QByteArray() << QByteArray()
                            << std::optional(QStringLiteral("codex debug models 退出码 3"));
    // Exit code 0 is not sufficient: a CLI that ignores the catalog and prints its own models also
    // succeeds, so the names are compared and both lists go into the message.
    QTest::newRow("its own list instead")
        << 0 << QByteArray(R"({"models": [{"slug": "gpt-6.3-astra"}]})") << QByteArray()
        << std::optional(QStringLiteral(
               "Codex 列出的模型（gpt-6.3-astra）与线路的模型（gpt-5.5, gpt-x）不符"));
    QTest::newRow("no JSON") << 0 << QByteArray("models: none") << QByteArray()
                             << std::optional(
                                    QStringLiteral("codex debug models 的输出不是模型列表"));
  }
  void judgesTheModelListing() {
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    QFETCH(std::optional<QString>, problem);
    // transform turns the error, if there is one, into its text and leaves an empty optional
    // empty, so both outcomes compare directly with the column.
    QCOMPARE(modelListingProblem(exitCode, output, errors,
                                 {QStringLiteral("gpt-5.5"), QStringLiteral("gpt-x")})
                 .transform(&LauncherError::text),
             problem);
  }

  // An app-server and an interactive session on one home are both found and told apart; a
  // session on another home is not; stopping the app-servers leaves every session running.
  void tellsSessionsFromAppServersAndStopsOnlyAppServers() {
    if (!codexCliInstalled()) QSKIP("the pinned Codex CLI is not installed");
    if (!tmuxInstalled()) QSKIP("no tmux");
    TestDir root;
    const QString home = root.filePath(QStringLiteral("codex-home"));
    const QString otherHome = root.filePath(QStringLiteral("other-home"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(otherHome));
    // The same home reached through a link and "..".
    QVERIFY(QFile::link(home, root.filePath(QStringLiteral("link"))));
    // The link leads to codex-home, and .. from there leads back to the root, so this is the same
    // folder under another spelling. Comparing the paths as plain strings would miss the
    // app-server started with it.
    const QString sameHome = root.filePath(QStringLiteral("link/../codex-home"));

    CodexChild appServer(sameHome, {QStringLiteral("app-server")});
    QVERIFY(appServer.process().waitForStarted());
    // A second app-server on another home is the counter-check: it must be neither listed nor
    // stopped.
    CodexChild otherServer(otherHome, {QStringLiteral("app-server")});
    QVERIFY(otherServer.process().waitForStarted());
    TmuxSession session(root.filePath(QStringLiteral("tmux.sock")), home);
    QVERIFY(session.started());

    std::vector<CodexProcess> found;
    // waitForStarted only says that the npm launcher is running; the native program it starts
    // appears later. Two processes of each kind are therefore awaited, and found keeps the last
    // snapshot for the checks below.
    QVERIFY(eventually([&] {
      found = codexProcessesUsingHome(home);
      return ofKind(found, CodexProcessKind::AppServer).size() >= 2 &&
             ofKind(found, CodexProcessKind::Interactive).size() >= 2;
    }));
    QVERIFY(lists(ofKind(found, CodexProcessKind::AppServer), appServer.pid()));
    QVERIFY(!lists(found, otherServer.pid()));
    // The npm launcher and the native program it starts are one session each: only launchers are
    // named.
    const QStringList named = sessionIDs(found).split(QStringLiteral("、"));
    QVERIFY2(named.contains(QString::number(appServer.pid())), qPrintable(sessionIDs(found)));
    // At least four processes were found, yet there are two names: the launcher of the app-server
    // and the launcher of the interactive session.
    QCOMPARE(named.size(), 2);
    // Taken before the stop, so the same processes can be looked up again afterwards.
    const auto interactive = ofKind(found, CodexProcessKind::Interactive);

    stopCodexAppServers(home);
    QVERIFY(appServer.process().waitForFinished(5000));
    QVERIFY(ofKind(codexProcessesUsingHome(home), CodexProcessKind::AppServer).empty());
    QVERIFY(otherServer.running());
    for (const CodexProcess& process : interactive)
      QVERIFY(stillRunning(process.process));
    // The same number as before shows that the stop neither ended a session process nor caused
    // another to appear.
    QCOMPARE(ofKind(codexProcessesUsingHome(home), CodexProcessKind::Interactive).size(),
             interactive.size());
  }

  // Before an edit of the home: a session on it stops everything (nothing is signalled) and is
  // named; once it has ended, the home's app-servers are stopped and the edit may go on.
  void sessionsBlockTheEditAndAppServersAreStopped() {
    if (!codexCliInstalled()) QSKIP("the pinned Codex CLI is not installed");
    if (!tmuxInstalled()) QSKIP("no tmux");
    TestDir root;
    const QString home = root.filePath(QStringLiteral("codex-home"));
    QVERIFY(QDir().mkpath(home));
    LauncherSettings settings;
    settings.configuredCodexHome = home;
    QVERIFY(settings.codexIsCli());
    const ProcessControl control(settings, nullptr);
    QVERIFY(control.codexIsCli());

    CodexChild appServer(home, {QStringLiteral("app-server")});
    QVERIFY(appServer.process().waitForStarted());
    {
      // The block limits the life of the session while the app-server, declared outside it, lives
      // on. That gives the two states to compare: home in use by a session, and home used by an
      // app-server alone.
      TmuxSession session(root.filePath(QStringLiteral("tmux.sock")), home);
      QVERIFY(session.started());
      // The edit must not be prepared before the session can be seen. With no session in sight,
      // prepareForConfigEdit would stop the app-server and report no error.
      QVERIFY(eventually([&] {
        return !ofKind(codexProcessesUsingHome(home), CodexProcessKind::Interactive).empty();
      }));
      const auto error = control.prepareForConfigEdit();
      QVERIFY(error.has_value());
      QCOMPARE(error->domain, QStringLiteral("Corvane.ModeSwitch"));
      QCOMPARE(error->code, 1);
      // The pids differ from run to run, so the fixed beginning and end of the message are checked
      // separately.
      QVERIFY2(error->message.startsWith(QStringLiteral("Codex 仍在终端中运行（pid ")),
               qPrintable(error->message));
      QVERIFY2(
          error->message.endsWith(QStringLiteral("尚未修改配置。请先退出这些 Codex 会话后重试。")),
          qPrintable(error->message));
      // The app-server must survive the refusal: sessions are looked for before anything is
      // stopped, so a blocked edit leaves the home as it was.
      QVERIFY(appServer.running());
    }
    // The processes of the session may outlast the block for a moment, and preparing the edit in
    // that time would be refused again.
    QVERIFY(eventually([&] {
      return ofKind(codexProcessesUsingHome(home), CodexProcessKind::Interactive).empty();
    }));
    QCOMPARE(control.prepareForConfigEdit(), std::nullopt);
    QVERIFY(appServer.process().waitForFinished(5000));
  }

  // Codex opens in a terminal with only CODEX_HOME on its command line, in the user's home
  // folder; a missing CLI and a missing terminal are told apart.
  void launchesTheCliInATerminal() {
    TestDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString user = root.filePath(QStringLiteral("user"));
    const QString home = root.filePath(QStringLiteral("codex-home"));
    const QString record = root.filePath(QStringLiteral("record"));
    QVERIFY(QDir().mkpath(user) && QDir().mkpath(home));
    // An empty script is enough, because the fake xterm records its arguments and does not run
    // them.
    writeExecutable(bin + QStringLiteral("/codex"), "#!/bin/sh\n");
    // Writes the working folder, then one argument per line, then its environment. The output goes
    // to a .tmp file that mv renames, so once the record exists it is complete and the waiting
    // test cannot read half of it.
    writeExecutable(bin + QStringLiteral("/xterm"),
                    "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; env; } > " +
                        QFile::encodeName(record) + ".tmp && mv " + QFile::encodeName(record) +
                        ".tmp " + QFile::encodeName(record) + "\n");
    LauncherSettings settings;
    settings.configuredCodexHome = home;
    const ProcessControl control(settings, nullptr);
    // As a desktop would get it in gateway mode, with the user's own variables.
    const auto environment = environmentWith({{"PATH", bin + u':' + tools(root)},
                                              {"HOME", user},
                                              {"DISPLAY", ":99"},
                                              {"CODEX_HOME", home},
                                              {"CORVANE_API_KEY", "sk-gateway-key"},
                                              {"OPENAI_API_KEY", "sk-gateway-key"},
                                              {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"},
                                              {"HTTPS_PROXY", "http://proxy.example:3128"}});
    const auto opened = control.launchCodexCli(environment);
    QVERIFY2(opened.has_value(), qPrintable(opened ? QString() : opened.error().message));
    QCOMPARE(*opened, QStringLiteral("xterm"));
    QVERIFY(eventually([&] { return QFile::exists(record); }));
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split(u'\n');
    QCOMPARE(
        lines.mid(0, 5),
        (QStringList{normalisedPath(user), QStringLiteral("-e"), QStringLiteral("/usr/bin/env"),
                     QStringLiteral("CODEX_HOME=") + home, bin + QStringLiteral("/codex")}));
    QVERIFY(lines.contains(QStringLiteral("CODEX_HOME=") + home));
    QVERIFY(lines.contains(QStringLiteral("HTTPS_PROXY=http://proxy.example:3128")));
    // The record holds arguments and environment alike, so the key may not turn up in either,
    // under whatever name.
    for (const QString& line : lines) {
      QVERIFY2(!line.contains(QStringLiteral("sk-gateway-key")) &&
                   !line.startsWith(QStringLiteral("OPENAI_BASE_URL=")),
               qPrintable(line));
    }
    // A user's own OpenAI key is theirs to keep.
    QVERIFY(QFile::remove(record));
    // Without CORVANE_API_KEY and with a value of its own, the OpenAI key no longer matches a
    // gateway key and must reach the terminal unchanged. The old record had to be removed first,
    // or the wait below would end at once on the previous run's file.
    auto own = environment;
    own.remove(QStringLiteral("CORVANE_API_KEY"));
    own.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-users-own"));
    QVERIFY(control.launchCodexCli(own).has_value());
    QVERIFY(eventually([&] { return QFile::exists(record); }));
    QFile again(record);
    QVERIFY(again.open(QIODevice::ReadOnly));
    // The line breaks on both sides make this match a whole line, not part of another variable.
    QVERIFY(again.readAll().contains("\nOPENAI_API_KEY=sk-users-own\n"));

    // codex is still in place, so the error can only be about the terminal. The CLI is removed in
    // a second step to get the other code.
    QVERIFY(QFile::remove(bin + QStringLiteral("/xterm")));
    const auto noTerminal = control.launchCodexCli(environment);
    QVERIFY(!noTerminal.has_value());
    QCOMPARE(noTerminal.error().code, 4);
    QVERIFY(QFile::remove(bin + QStringLiteral("/codex")));
    const auto noCli = control.launchCodexCli(environmentWith(
        {{"PATH", bin}, {"HOME", user}, {"NPM_CONFIG_PREFIX", root.filePath("none")}}));
    QVERIFY(!noCli.has_value());
    QCOMPARE(noCli.error().code, 1);
    QVERIFY(noCli.error().message.endsWith(kCodexCliInstallCommand));
  }

  void terminalCommandsFollowThePreferenceOrder() {
    TestDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    // Created in an order unlike the expected one, so the result shows the preference order and
    // not that of the folder.
    for (const char* name : {"xterm", "gnome-terminal", "x-terminal-emulator", "my-term"})
      writeExecutable(bin + u'/' + QString::fromLatin1(name), "#!/bin/sh\n");
    const QStringList command{QStringLiteral("/usr/bin/env"), QStringLiteral("CODEX_HOME=/h"),
                              QStringLiteral("/opt/codex")};
    const auto commands =
        terminalCommands(environmentWith({{"PATH", bin}, {"TERMINAL", "my-term"}}), command);
    // The bare name in $TERMINAL is looked up on PATH and comes first. gnome-terminal takes the
    // command after --, the others after -e; known terminals that are not installed leave no
    // entry.
    const std::vector<TerminalCommand> expected{
        {bin + QStringLiteral("/my-term"), QStringList{"-e"} + command},
        {bin + QStringLiteral("/x-terminal-emulator"), QStringList{"-e"} + command},
        {bin + QStringLiteral("/gnome-terminal"), QStringList{"--"} + command},
        {bin + QStringLiteral("/xterm"), QStringList{"-e"} + command},
    };
    // Must come before the loop, which indexes both lists by the expected size.
    QCOMPARE(commands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(commands[i].program, expected[i].program);
      QCOMPARE(commands[i].arguments, expected[i].arguments);
    }
    QVERIFY(terminalCommands(environmentWith({{"PATH", root.filePath("none")}}), command).empty());
  }

  // The first terminal that starts is used, in the working folder, with the environment given;
  // one that cannot be executed is passed over; none at all is an error.
  void opensTheFirstTerminalThatStarts() {
    TestDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString record = root.filePath(QStringLiteral("record"));
    // A broken interpreter line: exec fails, the next terminal is tried.
    writeExecutable(bin + QStringLiteral("/xdg-terminal-exec"), "#!/nonexistent/sh\n");
    // Apart from mv the script uses only what the shell has built in, so it works with the short
    // PATH given below.
    writeExecutable(
        bin + QStringLiteral("/x-terminal-emulator"),
        "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; echo \"CODEX_HOME=$CODEX_HOME\"; } > " +
            QFile::encodeName(record) + ".tmp && mv " + QFile::encodeName(record) + ".tmp " +
            QFile::encodeName(record) + "\n");
    const QString folder = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    const auto environment = environmentWith(
        {{"PATH", bin + u':' + tools(root)}, {"CODEX_HOME", "/h"}, {"DISPLAY", ":99"}});
    const auto opened = openInTerminal({QStringLiteral("codex")}, folder, environment);
    QVERIFY2(opened.has_value(), qPrintable(opened ? QString() : opened.error().text()));
    QCOMPARE(opened->program, bin + QStringLiteral("/x-terminal-emulator"));
    QVERIFY(eventually([&] { return QFile::exists(record); }));
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Compares the whole record: the folder, the two arguments and the variable from the given
    // environment, with nothing in between.
    QCOMPARE(written.readAll(), normalisedPath(folder).toUtf8() + "\n-e\ncodex\nCODEX_HOME=/h\n");

    // WAYLAND_DISPLAY counts as a display just as DISPLAY does, so the search gets as far as the
    // terminals and the error is about those.
    const auto none = openInTerminal(
        {QStringLiteral("codex")}, folder,
        environmentWith({{"PATH", root.filePath("none")}, {"WAYLAND_DISPLAY", "wayland-0"}}));
    QVERIFY(!none.has_value());
    QCOMPARE(none.error().text(), QStringLiteral("未找到终端程序"));
    // Without a display no terminal is started, though one is installed.
    QVERIFY(QFile::remove(record));
    auto headless = environment;
    headless.remove(QStringLiteral("DISPLAY"));
    const auto noDisplay = openInTerminal({QStringLiteral("codex")}, folder, headless);
    QVERIFY(!noDisplay.has_value());
    QCOMPARE(noDisplay.error().text(), QStringLiteral("没有图形界面，无法打开终端"));
    // That something does not happen cannot be polled for, so a terminal started by mistake gets
    // 300 ms to write its record before the check.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(record));
  }
};

// Creates a QCoreApplication, which needs no display, so the tests also run on a machine without a
// desktop. The .moc file is included below because a class with Q_OBJECT defined in a .cpp file
// needs its generated code in the same translation unit.
QTEST_GUILESS_MAIN(CodexCliTest)
#include "codex_cli_test.moc"
