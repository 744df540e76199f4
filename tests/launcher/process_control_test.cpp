// The rules that decide which applications and app-servers the launcher quits before it edits
// the Codex home, the Linux listing of running applications, and app-servers found through ps.
// Real processes are stand-ins started inside the test's own folder; nothing else is signalled.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>

#include "codex/process_control.h"
#include "memory_platform.h"
#include "platform/ps_output.h"
#include "stand_in_desktop.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

using Application = MemoryRunningApplications::Application;

// Takes its argument by value, so the caller's list keeps its order. The app-server test compares
// two listings made in different ways and needs the same set of ids, not the same sequence.
std::vector<qint32> sorted(std::vector<qint32> pids) {
  std::ranges::sort(pids);
  return pids;
}

// Sets the two fields these tests vary and leaves the others at their defaults. Without a second
// argument the result describes a normal build, where applications are matched by name.
LauncherSettings settingsFor(const QString& desktopApp, bool isolated = false) {
  LauncherSettings settings;
  settings.configuredDesktopApp = desktopApp;
  settings.isIsolatedVerification = isolated;
  return settings;
}

}  // namespace

class ProcessControlTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows describe one rule: some component of the path has to be exactly the name plus ".app",
  // with a slash before it and either a slash or the end of the path after it.
  void isApplicationPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("outside /Applications")
        << QStringLiteral("/Users/x/Apps/Codex.app") << QStringLiteral("Codex") << true;
    // A space follows "/Codex" here, so a bundle whose name merely begins with the wanted one is
    // left out.
    QTest::newRow("another product")
        << QStringLiteral("/Applications/Codex Beta.app") << QStringLiteral("Codex") << false;
    // The innermost bundle is "Codex Helper.app", yet the path matches through the outer
    // "/Codex.app/". Helpers therefore count as part of the application that contains them.
    QTest::newRow("helper inside the bundle")
        << QStringLiteral("/Applications/Codex.app/Contents/Frameworks/Codex Helper.app")
        << QStringLiteral("Codex") << true;
    QTest::newRow("other case") << QStringLiteral("/Applications/codex.app")
                                << QStringLiteral("Codex") << false;
    QTest::newRow("name as a suffix")
        << QStringLiteral("/Applications/MyCodex.app") << QStringLiteral("Codex") << false;
    // The text "/Codex.app" does occur in this path, but "lication" follows it. A plain substring
    // search would wrongly accept it.
    QTest::newRow("longer extension")
        << QStringLiteral("/Applications/Codex.application") << QStringLiteral("Codex") << false;
    // Nothing precedes the name, so the required slash is missing and a bare bundle name does not
    // match.
    QTest::newRow("relative") << QStringLiteral("Codex.app") << QStringLiteral("Codex") << false;
    QTest::newRow("ChatGPT") << QStringLiteral("/Applications/ChatGPT.app")
                             << QStringLiteral("ChatGPT") << true;
    QTest::newRow("old router's login item")
        << QStringLiteral("/Applications/Nimbrel.app/Contents/Library/LoginItems/Agent.app")
        << QStringLiteral("Nimbrel") << true;
  }

  void isApplicationPath() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    // The namespace has to be spelled out: inside this slot the unqualified name finds the slot
    // itself, which takes no arguments.
    QCOMPARE(corvane::launcher::isApplicationPath(path, name), matches);
  }

  void managedAndCodexApplications_data() {
    QTest::addColumn<bool>("isolated");
    QTest::addColumn<QString>("path");  // null: no bundle location
    QTest::addColumn<bool>("managed");
    QTest::addColumn<bool>("codex");
    // Rows go through this lambda so that the values are streamed in the order of the addColumn
    // calls; Qt Test checks their types against the columns, and swapping the two trailing bools
    // would go unnoticed.
    const auto row = [](const char* name, bool isolated, const QString& path, bool managed,
                        bool codex) {
      QTest::newRow(name) << isolated << path << managed << codex;
    };
    row("Codex anywhere", false, QStringLiteral("/Users/x/Apps/Codex.app"), true, true);
    row("Codex Beta", false, QStringLiteral("/Applications/Codex Beta.app"), false, false);
    row("helper of Codex", false,
        QStringLiteral("/Applications/Codex.app/Contents/Frameworks/Helper.app"), true, true);
    row("ChatGPT", false, QStringLiteral("/Applications/ChatGPT.app"), true, true);
    // Managed and Codex are separate answers: the old router is among the applications to quit,
    // but does not count as a Codex application.
    row("old router", false, QStringLiteral("/Applications/Nimbrel.app"), true, false);
    row("no bundle location", false, QString(), false, false);
    row("isolated: the candidate", true, QStringLiteral("/opt/verify/Codex.app"), true, true);
    row("isolated: inside the candidate", true,
        QStringLiteral("/opt/verify/Codex.app/Contents/Frameworks/Helper.app"), true, true);
    // With isolation on, the name no longer decides. A Codex installed elsewhere stays out of
    // reach of a verification run.
    row("isolated: another Codex", true, QStringLiteral("/Applications/Codex.app"), false, false);
    // This path starts with the whole candidate string, so comparing prefixes without requiring a
    // slash or the end after "Codex.app" would accept it.
    row("isolated: candidate as a prefix", true, QStringLiteral("/opt/verify/Codex.app2"), false,
        false);
    row("isolated: old router", true, QStringLiteral("/opt/verify/Nimbrel.app"), false, false);
  }

  // Normal builds go by application name; isolated verification builds by the candidate.
  void managedAndCodexApplications() {
    QFETCH(bool, isolated);
    QFETCH(QString, path);
    QFETCH(bool, managed);
    QFETCH(bool, codex);
    auto applications = std::make_shared<MemoryRunningApplications>();
    Application application;
    // A null path leaves bundlePath unset, which is how an application without a bundle location
    // is represented; assigning the null string would instead test an empty path.
    if (!path.isNull()) application.bundlePath = path;
    applications->add(application);
    // The candidate is the same for all rows. In the normal rows it has no say:
    // "/Users/x/Apps/Codex.app" is managed although the candidate lies under "/opt/verify".
    const ProcessControl control(settingsFor(QStringLiteral("/opt/verify/Codex.app"), isolated),
                                 applications);
    // The list holds a single application, so the managed count is 1 or 0 and directly answers
    // whether that application was selected.
    QCOMPARE(control.managedApplications().size(), size_t(managed ? 1 : 0));
    QCOMPARE(control.isCodexApplication(applications->applications().front()), codex);
  }

  void appServerLines_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<int>>("pids");
    const QByteArray server = "/Applications/Codex.app/Contents/Resources/codex app-server";
    QTest::newRow("padded id") << QByteArray("  4242 " + server + "\n") << QList<int>{4242};
    QTest::newRow("another executable")
        << QByteArray("  123 /usr/local/bin/codex app-server\n") << QList<int>{};
    // The executable is the candidate's, but it runs "exec". Both the path and the app-server
    // argument are needed for a match.
    QTest::newRow("candidate without app-server")
        << QByteArray("  77 /Applications/Codex.app/Contents/Resources/codex exec hi\n")
        << QList<int>{};
    // The ids come back as 30, 3: neither sorted nor reordered. The line with 30 also shows that
    // arguments after "app-server" do not prevent a match.
    QTest::newRow("order of ps, other lines skipped")
        << QByteArray("    1 /sbin/init\n   30 " + server + " --listen\n  999 /bin/sh\n    3 " +
                      server + "\n")
        << QList<int>{30, 3};
    QTest::newRow("tabs and empty lines")
        << QByteArray("\n\n\t 55 " + server + "\t\n\n") << QList<int>{55};
    QTest::newRow("no number first") << QByteArray("pid " + server + "\n") << QList<int>{};
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, and kill() with
    // id 0 signals the caller's own process group, so the line has to be dropped rather than
    // truncated.
    QTest::newRow("beyond 32 bits") << QByteArray("4294967296 " + server + "\n") << QList<int>{};
    // 2147483647 is the upper limit of a signed 32-bit integer, so the range check must include
    // its bound.
    QTest::newRow("largest 32-bit id")
        << QByteArray("2147483647 " + server + "\n") << QList<int>{2147483647};
    // The second line is well formed, yet id 9 is not reported: bytes that are not valid UTF-8
    // cause the whole output to be rejected, not just the line they are on.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\n   9 " + server + "\n") << QList<int>{};
  }

  void appServerLines() {
    QFETCH(QByteArray, output);
    QFETCH(QList<int>, pids);
    const auto found = appServerPIDsFromPsOutput(
        output, {QStringLiteral("/Applications/Codex.app/Contents/Resources/codex")});
    QCOMPARE(QList<int>(found.begin(), found.end()), pids);
  }

  void stillRunningMessage_data() {
    // The two lists run in parallel, and the test reads identifiers at the index of each name, so
    // a row must give both the same length.
    QTest::addColumn<QStringList>("names");        // null: no name
    QTest::addColumn<QStringList>("identifiers");  // null: no identifier
    QTest::addColumn<QString>("message");
    // With nothing to name, the message drops the parentheses altogether instead of showing an
    // empty pair.
    QTest::newRow("none listed") << QStringList{} << QStringList{}
                                 << QStringLiteral(
                                        "Codex 或旧路由仍未退出，尚未修改配置。请稍后重试。");
    QTest::newRow("neither name nor identifier")
        << QStringList{QString()} << QStringList{QString()}
        << QStringLiteral("Codex 或旧路由仍未退出，尚未修改配置（未知应用）。请稍后重试。");
    // The identifier stands in when there is no name; the placeholder for an unknown application
    // is used when both are absent.
    QTest::newRow("identifier without name")
        << QStringList{QString()} << QStringList{QStringLiteral("com.openai.codex")}
        << QStringLiteral("Codex 或旧路由仍未退出，尚未修改配置（com.openai.codex）。请稍后重试。");
    // The nameless second entry takes up one of the three places, so ChatGPT, the fourth, is cut
    // off without any sign that more applications remain.
    QTest::newRow("only the first three of four")
        << QStringList{QStringLiteral("Codex"), QString(), QStringLiteral("Nimbrel"),
                       QStringLiteral("ChatGPT")}
        << QStringList{QStringLiteral("com.openai.codex"), QString(), QString(), QString()}
        << QStringLiteral(
               "Codex 或旧路由仍未退出，尚未修改配置（Codex、未知应用、Nimbrel）。请稍后重试。");
  }

  void stillRunningMessage() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, identifiers);
    QFETCH(QString, message);
    std::vector<RunningApplication> applications;
    for (qsizetype i = 0; i < names.size(); ++i) {
      RunningApplication application;
      // Null entries leave the optional fields unset. An empty string would be a present value and
      // would not exercise the fallback.
      if (!names[i].isNull()) application.localizedName = names[i];
      if (!identifiers[i].isNull()) application.bundleIdentifier = identifiers[i];
      applications.push_back(application);
    }
    QCOMPARE(corvane::launcher::stillRunningMessage(applications), message);
  }

  // The old router is asked first (and forced at once when the request is refused), then Codex
  // and ChatGPT in list order; after 6 s everything still listed is forced, and what survives
  // is named. An unmanaged application is never touched.
  void quitSequenceWithApplicationsThatStay() {
    auto applications = std::make_shared<MemoryRunningApplications>();
    const QString codex = QStringLiteral("/Applications/Codex.app");
    const QString router = QStringLiteral("/Applications/Nimbrel.app");
    const QString chatGPT = QStringLiteral("/Users/x/ChatGPT.app");
    const QString helper = QStringLiteral("/Applications/Codex.app/Contents/Frameworks/H.app");
    // The order of these add calls matters twice: it decides the order of requests within a round
    // and the order of names in the message.
    applications->add({codex, QStringLiteral("Codex"), std::nullopt, false, false, false});
    applications->add({QStringLiteral("/Applications/Other.app"), QStringLiteral("Other"),
                       std::nullopt, false, false, false});
    // The router is third in the list but has to be asked first. Its flag, the one set to true in
    // this test, goes with the refused request: the expected log shows a force directly after its
    // terminate.
    applications->add({router, QStringLiteral("Nimbrel"), std::nullopt, true, false, false});
    // Has neither name nor identifier, so it appears in the message as the unknown application.
    applications->add({chatGPT, std::nullopt, std::nullopt, false, false, false});
    applications->add(
        {helper, std::nullopt, QStringLiteral("com.openai.codex.helper"), false, false, false});
    const ProcessControl control(LauncherSettings{}, applications);

    const auto failure = control.prepareForConfigEdit();

    QVERIFY(failure.has_value());
    QCOMPARE(failure->domain, QStringLiteral("Corvane.ModeSwitch"));
    QCOMPARE(failure->code, 1);
    // Names follow list order (Codex, Nimbrel, then the nameless ChatGPT), not the order of
    // requests, in which the router leads. The helper is the fourth survivor and falls outside the
    // limit of three.
    QCOMPARE(failure->message,
             QStringLiteral(
                 "Codex 或旧路由仍未退出，尚未修改配置（Codex、Nimbrel、未知应用）。请稍后重试。"));
    const auto request = [](const char* kind, const QString& path) {
      return QString::fromLatin1(kind) + u' ' + path;
    };
    // The first five entries are the polite round, including the router's immediate force. The
    // last four are the forced round in plain list order, where the router is forced a second time
    // because it is still listed. Other.app must not appear at all.
    QCOMPARE(
        applications->requests(),
        (QStringList{
            request("terminate", router), request("force", router), request("terminate", codex),
            request("terminate", chatGPT), request("terminate", helper), request("force", codex),
            request("force", router), request("force", chatGPT), request("force", helper)}));
  }

  // On Linux a process in Name.app/Contents/MacOS is an application of that bundle: the
  // innermost bundle, named by its Info.plist or its folder; all its processes are one record.
  // Programs elsewhere in the bundle (the app-server) are not applications.
  void linuxListing() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    StandInOptions outer;
    // Differs from the bundle's folder name, Codex, so the check on localizedName can tell whether
    // the name came from Info.plist or from the folder.
    outer.displayName = QStringLiteral("Codex Desktop");
    outer.identifier = QStringLiteral("com.openai.codex");
    // Gives the bundle two processes running the same script, which must still produce one record.
    outer.forksHelper = true;
    // The app-server part depends on the native Codex binary being installed; without it the rest
    // of the test still runs.
    outer.startsAppServer = !nativeCodexBinary().isEmpty();
    const QString codex = folder.createApp(QStringLiteral("Apps"), outer);
    QVERIFY(!codex.isEmpty());
    StandInOptions inner;
    inner.name = QStringLiteral("Codex Helper");
    // Without an Info.plist the name has to come from the folder, and there is no source for an
    // identifier.
    inner.writeInfoPlist = false;
    // Lies inside the first bundle, so its processes match two bundles by path. Listing them under
    // the helper proves that the innermost one wins.
    const QString helper =
        folder.createApp(QStringLiteral("Apps/Codex.app/Contents/Frameworks"), inner);
    QVERIFY(!helper.isEmpty());
    // One after the other, so that the listing's launch order is known.
    QVERIFY(!StandInFolder::start(codex, outer));
    QVERIFY(StandInFolder::waitForStart(codex));
    QVERIFY(!StandInFolder::start(helper, inner));
    QVERIFY(StandInFolder::waitForStart(helper));
    const QString script = StandInFolder::executableOf(codex, outer);
    // Waits for the main process and its forked helper. Listing earlier could see a single
    // process, and the one-record rule would then pass without being tested.
    QVERIFY(QTest::qWaitFor([&] { return StandInFolder::processesRunning(script).size() == 2; },
                            10000));
    if (outer.startsAppServer) {
      QVERIFY(QTest::qWaitFor(
          [&] {
            return !StandInFolder::processesRunning(StandInFolder::appServerOf(codex)).empty();
          },
          20000));
    }

    // Restricting the listing to the test's folder keeps applications running on the developer's
    // machine out of the results and out of reach of the requests below.
    const ScopedRunningApplications applications(folder.path());
    // A snapshot: these records are kept and used after their processes end, whereas each
    // bundlePaths() call below looks again.
    const auto listed = applications.applications();
    QCOMPARE(applications.bundlePaths(), (QStringList{codex, helper}));
    QCOMPARE(listed[0].localizedName, std::optional(QStringLiteral("Codex Desktop")));
    QCOMPARE(listed[0].bundleIdentifier, std::optional(QStringLiteral("com.openai.codex")));
    QCOMPARE(listed[1].localizedName, std::optional(QStringLiteral("Codex Helper")));
    QCOMPARE(listed[1].bundleIdentifier, std::optional<QString>());

    // Both are managed in a normal build: the helper's path lies inside "/Codex.app/Contents/".
    const ProcessControl control(settingsFor(codex),
                                 std::make_shared<ScopedRunningApplications>(folder.path()));
    QCOMPARE(control.managedApplications().size(), size_t(2));

    // The ids are noted before the kill, so the wait below concerns these very processes. Both of
    // them must go, since one record stands for all of the bundle's processes.
    const auto scripts = StandInFolder::processesRunning(script);
    listed[0].forceTerminate();
    QVERIFY(
        QTest::qWaitFor([&] { return !StandInFolder::anyStillRunning(scripts, script); }, 5000));
    // The helper stays listed although its path is inside the forced bundle; a request reaches the
    // processes of its own record, not those of nested bundles.
    QVERIFY(
        QTest::qWaitFor([&] { return applications.bundlePaths() == QStringList{helper}; }, 5000));
    // Forcing the desktop leaves its app-server running, as it belongs to no application record.
    // Ending app-servers is a separate step.
    if (outer.startsAppServer)
      QVERIFY(!StandInFolder::processesRunning(StandInFolder::appServerOf(codex)).empty());
    QVERIFY(listed[1].terminate());
    QVERIFY(QTest::qWaitFor([&] { return applications.bundlePaths().isEmpty(); }, 5000));
    // A record whose processes have gone cannot pass a request on.
    QVERIFY(!listed[1].terminate());
  }

  // Only the desktop candidate's Contents/Resources/codex counts as an app-server; ending the
  // app-servers leaves another bundle's alone.
  void appServersOfTheCandidateOnly() {
    if (nativeCodexBinary().isEmpty())
      QSKIP("the native Codex CLI is not installed (scripts/setup.sh installs it)");
    StandInFolder folder;
    QVERIFY(folder.isValid());
    StandInOptions options;
    options.startsAppServer = true;
    // Both bundles have the same name and differ in their folder, so the full path is what can
    // tell their app-servers apart.
    const QString first = folder.createApp(QStringLiteral("first"), options);
    const QString second = folder.createApp(QStringLiteral("second"), options);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    for (const QString& bundle : {first, second}) {
      QVERIFY(!StandInFolder::start(bundle, options));
      QVERIFY(QTest::qWaitFor(
          [&] {
            return !StandInFolder::processesRunning(StandInFolder::appServerOf(bundle)).empty();
          },
          20000));
    }
    // Taken before anything is ended, so that the later checks ask about these processes and not
    // about whatever is running by then.
    const auto firstServers = StandInFolder::processesRunning(StandInFolder::appServerOf(first));
    const auto secondServers = StandInFolder::processesRunning(StandInFolder::appServerOf(second));

    const auto applications = std::make_shared<ScopedRunningApplications>(folder.path());
    const ProcessControl firstControl(settingsFor(first), applications);
    const ProcessControl secondControl(settingsFor(second), applications);
    QCOMPARE(sorted(firstControl.runningAppServerPIDs()),
             sorted(std::vector<qint32>(firstServers.begin(), firstServers.end())));
    QCOMPARE(sorted(secondControl.runningAppServerPIDs()),
             sorted(std::vector<qint32>(secondServers.begin(), secondServers.end())));

    firstControl.terminateAppServer();
    // Checked without waiting: terminateAppServer() must not return until the app-servers it ended
    // are gone from the listing.
    QVERIFY(firstControl.runningAppServerPIDs().empty());
    QVERIFY(!StandInFolder::anyStillRunning(firstServers, StandInFolder::appServerOf(first)));
    QVERIFY(StandInFolder::anyStillRunning(secondServers, StandInFolder::appServerOf(second)));
    // The applications themselves were not touched.
    QCOMPARE(applications->bundlePaths(), (QStringList{first, second}));
  }

  // A bundle whose Contents/Resources/codex links to a Codex that other programs run too: only
  // the app-server started through the link is the bundle's; one started from the program itself
  // (an IDE's, another test's) is never listed nor ended.
  void appServerBehindALinkIsTheBundlesOnlyWhenStartedThroughIt() {
    if (nativeCodexBinary().isEmpty())
      QSKIP("the native Codex CLI is not installed (scripts/setup.sh installs it)");
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString bundle = folder.createApp(QStringLiteral("Apps"), {});
    QVERIFY(!bundle.isEmpty());
    const QString linked = StandInFolder::appServerOf(bundle);
    // QFile::link fails when the target name is already taken, so this relies on a bundle created
    // with default options having no Contents/Resources/codex of its own.
    QVERIFY(QFile::link(nativeCodexBinary(), linked));
    const QString home = folder.path() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Gives both servers a Codex home inside the test's folder, so they do not work on the user's
    // real one.
    environment.insert(QStringLiteral("CODEX_HOME"), home);
    // Their input stays open: an app-server ends at its end.
    QProcess shared;
    // QProcess kills its child when destroyed, so a failed check that returns early does not leave
    // either server behind.
    QProcess throughLink;
    for (auto [process, program] :
         {std::pair{&shared, nativeCodexBinary()}, {&throughLink, linked}}) {
      process->setProcessEnvironment(environment);
      // Discarding the output means nothing has to read it while the servers run.
      process->setStandardOutputFile(QProcess::nullDevice());
      process->setStandardErrorFile(QProcess::nullDevice());
      process->start(program, {QStringLiteral("app-server")});
      QVERIFY(process->waitForStarted(20000));
    }

    const ProcessControl control(settingsFor(bundle),
                                 std::make_shared<ScopedRunningApplications>(folder.path()));
    // The comparison is with the complete list, so it also proves that the shared server is
    // absent. It is retried because a started process may take a moment to show up as the
    // app-server.
    QTRY_COMPARE_WITH_TIMEOUT(control.runningAppServerPIDs(),
                              std::vector<qint32>{qint32(throughLink.processId())}, 10000);
    control.terminateAppServer();
    QVERIFY(throughLink.waitForFinished(10000));
    QCOMPARE(shared.state(), QProcess::Running);
    // The control must leave this server alone, so the test has to end it itself.
    shared.kill();
    shared.waitForFinished(5000);
  }

  // Processes are told apart by what they run, compared as normalised paths: a bundle or an
  // app-server reached through ".." or a link is the same one, and a program that merely names a
  // bundle's file among its arguments (a pager) is no application.
  void identityByNormalisedPaths() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString bundle = folder.createApp(QStringLiteral("Apps"), {});
    QVERIFY(!bundle.isEmpty());
    // Gives the same bundle a second path: Linked/Codex.app and Apps/Codex.app are one folder.
    QVERIFY(QFile::link(folder.path() + QStringLiteral("/Apps"),
                        folder.path() + QStringLiteral("/Linked")));
    const QString throughLink = folder.path() + QStringLiteral("/Linked/Codex.app");
    const QString script = StandInFolder::executableOf(bundle, {});
    // Runs tail under a chosen argv[0], with /dev/null to keep it alive. In bash -c the first
    // operand becomes $0 and the rest "$@", so argv0 "X/codex" with "app-server" yields the
    // command line "X/codex -f /dev/null app-server".
    const auto startAs = [](const QString& argv0, const QStringList& arguments) {
      return QProcess::startDetached(
          QStringLiteral("/bin/bash"),
          QStringList{QStringLiteral("-c"),
                      QStringLiteral("exec -a \"$0\" tail -f /dev/null \"$@\""), argv0} +
              arguments);
    };

    // A pager reading the desktop's program, and a process that only names the app-server.
    QVERIFY(
        QProcess::startDetached(QStringLiteral("/usr/bin/tail"), {script, QStringLiteral("-f")}));
    QVERIFY(startAs(
        QStringLiteral("/bin/echo"),
        {bundle + QStringLiteral("/Contents/Resources/codex"), QStringLiteral("app-server")}));
    // A fixed pause, because the next check expects nothing to be listed and there is no condition
    // to wait for. Checking at once could pass before the processes exist.
    QTest::qWait(300);
    const ScopedRunningApplications applications(folder.path());
    QCOMPARE(applications.bundlePaths(), QStringList());

    // The desktop started through "..": listed under the bundle, managed by a candidate given
    // through a link; an app-server started through ".." is the candidate's.
    QVERIFY(QProcess::startDetached(
        QStringLiteral("/bin/sh"),
        {folder.path() + QStringLiteral("/Apps/../Apps/Codex.app/Contents/MacOS/Codex")}));
    QVERIFY(startAs(bundle + QStringLiteral("/Contents/MacOS/../Resources/codex"),
                    {QStringLiteral("app-server")}));
    QVERIFY(
        QTest::qWaitFor([&] { return applications.bundlePaths() == QStringList{bundle}; }, 5000));
    // The candidate is given through the link while the desktop and the app-server were started
    // through "..", so they match only if both sides are normalised.
    const ProcessControl control(settingsFor(throughLink),
                                 std::make_shared<ScopedRunningApplications>(folder.path()));
    QCOMPARE(control.runningCodexApplications().size(), size_t(1));
    // Listed once the shell that starts it has become it.
    QTRY_COMPARE_WITH_TIMEOUT(control.runningAppServerPIDs().size(), size_t(1), 5000);
    control.terminateAppServer();
    QVERIFY(control.runningAppServerPIDs().empty());
    // The desktop is still listed after its app-server has been ended, under the plain path rather
    // than the spelling it was started with.
    QCOMPARE(applications.bundlePaths(), QStringList{bundle});
  }
};

// Runs the tests with a QCoreApplication: the waits get their event loop, and no display is
// needed.
QTEST_GUILESS_MAIN(ProcessControlTest)
#include "process_control_test.moc"
