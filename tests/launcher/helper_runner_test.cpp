// Running corvane-helper: errors and their texts, merged and large output, the keys reaching
// the helper through its environment instead of its command line, and every call the launcher
// builds accepted by the real helper.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "codex_home.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

// A call built for a home; one with no arguments is a step of the test that prepares the home.
using Call = std::function<HelperCall(const QString& home)>;
using Calls = QList<Call>;
using Check = std::function<bool(const QString& home)>;

namespace {

// The configure and native rows pass this key to the helper, and their checks search .env for it.
const QString kKey = QStringLiteral("sk-runner-key");
// Hands a result from one call of a row to the next. restoreLastManifest parses it, so it must
// still hold the output of migrate when that step is built.
QString lastOutput;  // of the last helper run

QString catalogOf(const QString& home) {
  return home + QStringLiteral("/corvane-model-catalog.json");
}
// One name for three uses: backUpConfig writes it, the rollback call receives it, and the row's
// check compares config.toml with it.
QString backupOf(const QString& home) {
  return home + QStringLiteral("/config.toml.corvane-backup-client-test");
}
QString databaseOf(const QString& home) {
  return CodexHomeFiles{home}.database();
}
QString sessionOf(const QString& home) {
  return CodexHomeFiles{home}.session();
}

// Does its work while the call is being built and returns a call without arguments, which
// callsOnTheRealHelper skips. It stands before configure, which is then told that an account
// exists.
HelperCall writeAccount(const QString& home) {
  writeBytes(home + QStringLiteral("/auth.json"), R"({"auth_mode":"chatgpt","tokens":{"a":1}})");
  return {};
}

// Has to come first in its row: it copies config.toml as it is now, so after configure the copy
// would hold the changed file. The copy is left readable and writable by its owner alone.
HelperCall backUpConfig(const QString& home) {
  writeBytes(backupOf(home), readBytes(home + QStringLiteral("/config.toml")));
  QFile::setPermissions(backupOf(home), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return {};
}

// restore with the manifest that the last migrate reported.
HelperCall restoreLastManifest(const QString& home) {
  const QString manifest = QJsonDocument::fromJson(lastOutput.toUtf8())
                               .object()
                               .value(QStringLiteral("manifest"))
                               .toString();
  return helper_commands::restore(home, manifest);
}

// A stand-in helper: a shell script with the given body.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
  const QString path = dir.filePath(name);
  QFile file(path);
  // QVERIFY returns without a value and so cannot be used in a function that returns a path;
  // qFatal ends the whole run instead.
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write("#!/bin/sh\n" + body);
  // Closing writes out the buffered text and gives up the write handle before the script is
  // started. Some systems refuse to execute a file that is still open for writing.
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace

class HelperRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void missingOrNotExecutable() {
    TestDir dir;
    QFile plain(dir.filePath(QStringLiteral("corvane-helper")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& path :
         {dir.filePath(QStringLiteral("absent")), plain.fileName(), dir.path()}) {
      const auto result = runCorvaneHelper(path, {{QStringLiteral("verify")}, {}});
      QVERIFY(!result);
      QCOMPARE(
          result.error(),
          (LauncherError{QStringLiteral("Corvane.Helper"), 1,
                         QStringLiteral("客户端缺少 Corvane 切换组件，请重新下载最新版客户端。")}));
    }
  }

  void outcomes_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Successful output comes back untouched, with its final newline; trimming applies to failures
    // only.
    QTest::newRow("success keeps its trailing newline")
        << QByteArray("printf '{\\n  \"ok\": true\\n}\\n'\n") << true << 0
        << QStringLiteral("{\n  \"ok\": true\n}\n");
    // The lone newline from echo trims to nothing, so the general text takes its place while exit
    // code 3 is kept.
    QTest::newRow("blank failure")
        << QByteArray("echo\nexit 3\n") << false << 3 << QStringLiteral("Corvane 切换组件执行失败");
    // Trimming takes the two spaces before "report line" and the blank last line of the error
    // stream, but not the line break between the two messages.
    QTest::newRow("both streams, trimmed at the ends only")
        << QByteArray("echo '  report line'\necho 'Error: 配置无效' >&2\necho '  ' >&2\nexit 1\n")
        << false << 1 << QStringLiteral("report line\nError: 配置无效");
    // The script's printf turns \377 into the single byte 0xFF, which cannot occur in UTF-8 and
    // has to arrive as U+FFFD without losing the text around it.
    QTest::newRow("invalid UTF-8 is replaced") << QByteArray("printf 'bad \\377 byte'\nexit 2\n")
                                               << false << 2 << QStringLiteral("bad \uFFFD byte");
  }

  void outcomes() {
    QFETCH(QByteArray, script);
    QFETCH(bool, succeeds);
    QFETCH(int, code);
    QFETCH(QString, text);
    TestDir dir;
    const auto result =
        runCorvaneHelper(writeScript(dir, QStringLiteral("corvane-helper"), script), {{}, {}});
    // Comes before either branch reads the result: taking the text of a failed run, or the error
    // of a successful one, is not allowed.
    QCOMPARE(result.has_value(), succeeds);
    if (succeeds) {
      QCOMPARE(*result, text);
    } else {
      QCOMPARE(result.error().domain, QStringLiteral("Corvane.Helper"));
      QCOMPARE(result.error().code, code);
      QCOMPARE(result.error().message, text);
    }
  }

  // A failing run's text is shown to the user: the keys it was given appear there as "***" only.
  void failureTextHidesTheKeys() {
    TestDir dir;
    const QString helper = writeScript(
        dir, QStringLiteral("corvane-helper"),
        "echo \"Error: rejected $CORVANE_BEARER_TOKEN and $CORVANE_OUR_AUTH_KEY\" >&2\nexit 4\n");
    const auto result = runCorvaneHelper(
        helper, {{QStringLiteral("verify")},
                 {{QStringLiteral("CORVANE_BEARER_TOKEN"), QStringLiteral("sk-gw-secret")},
                  {QStringLiteral("CORVANE_OUR_AUTH_KEY"), QStringLiteral("sk-ours")}}});
    QVERIFY(!result.has_value());
    QCOMPARE(result.error().code, 4);
    QCOMPARE(result.error().message, QStringLiteral("Error: rejected *** and ***"));
  }

  // A run still going at its limit is stopped together with what it started, and says which
  // command did not finish in how long.
  void aRunPastItsLimitIsStopped() {
    TestDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    const QString helper =
        writeScript(dir, QStringLiteral("corvane-helper"),
                    "sleep 600 &\necho $! > '" + pids.toUtf8() + "'\necho $$ >> '" + pids.toUtf8() +
                        "'\nexec sleep 600\n");
    const auto result =
        runCorvaneHelper(helper, {{QStringLiteral("migrate")}, {}, std::chrono::seconds(1)});
    QVERIFY(!result);
    QCOMPARE(result.error(),
             (LauncherError{QStringLiteral("Corvane.Helper"), kHelperTimedOut,
                            QStringLiteral("Corvane 切换组件（migrate）1 秒内未完成，已停止")}));
    const QList<QByteArray> started = readBytes(pids).trimmed().split('\n');
    QCOMPARE(started.size(), 2);
    for (const QByteArray& pid : started) {
      // Gone, or a zombie waiting for whoever adopted it.
      const auto stopped = [&] {
        QFile stat(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
      };
      QVERIFY2(QTest::qWaitFor(stopped, 10000), pid.constData());
    }
  }

  // Far more than a pipe holds, on both streams: nothing is lost and nothing stalls.
  void largeOutput() {
    TestDir dir;
    const auto result =
        runCorvaneHelper(writeScript(dir, QStringLiteral("corvane-helper"),
                                     "i=0\nwhile [ $i -lt 20000 ]; do\n"
                                     "  echo \"line $i of a long report ................\"\n"
                                     "  echo \"err $i\" >&2\n  i=$((i+1))\ndone\n"),
                         {{}, {}});
    QVERIFY(result.has_value());
    // Standard output alone passes this size: 20000 lines of at least 40 bytes make over 800000.
    // The last line of each stream is therefore looked for separately below.
    QVERIFY(result->size() > 700000);
    QVERIFY(result->contains(QStringLiteral("line 19999 of a long report")));
    QVERIFY(result->contains(QStringLiteral("err 19999")));
  }

  // The arguments arrive exactly as built (no shell); the keys only through the environment,
  // and an inherited key variable never leaks into a run that passes none.
  void keysTravelInTheEnvironment() {
    TestDir dir;
    // Brackets around each argument show where one ends, so a split path would be seen. The form
    // ${NAME-unset} prints "unset" only for a variable that does not exist; one set to an empty
    // string would print nothing.
    const QString helper =
        writeScript(dir, QStringLiteral("corvane-helper"),
                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                    "printf '\\nbearer=%s our=%s\\n' \"${CORVANE_BEARER_TOKEN-unset}\" "
                    "\"${CORVANE_OUR_AUTH_KEY-unset}\"\n");
    // Set in the test's own process, which the helper's environment would normally be copied from.
    // It stays set through all three runs.
    qputenv("CORVANE_OUR_AUTH_KEY", "inherited-key");
    // A shell would split this path at the spaces, end the command at the semicolon and run $(x).
    // It has to arrive as one argument.
    const QString home = dir.filePath(QStringLiteral("home with space; $(x)"));
    const auto configured = runCorvaneHelper(
        helper, helper_commands::configure(home, QStringLiteral("http://127.0.0.1:9/v1"),
                                           QStringLiteral("gpt-5.6-terra"),
                                           home + QStringLiteral("/corvane-model-catalog.json"),
                                           true, QStringLiteral("sk-secret")));
    QVERIFY(configured.has_value());
    QVERIFY(!configured->contains(QStringLiteral("[sk-secret]")));
    QVERIFY(configured->contains(QStringLiteral("bearer=sk-secret our=unset")));
    QVERIFY(configured->contains(QStringLiteral("[--codex-home][") + home + QStringLiteral("]")));
    // With the account flag true, --requires-openai-auth is the last argument, so nothing may
    // follow it, least of all the key.
    QVERIFY(configured->endsWith(
        QStringLiteral("[--requires-openai-auth]\nbearer=sk-secret our=unset\n")));

    // No key is passed, so both variables must be missing, including the one inherited from this
    // process.
    const auto native = runCorvaneHelper(helper, helper_commands::native(home, std::nullopt));
    QVERIFY(native->contains(QStringLiteral("bearer=unset our=unset")));
    // A key that is passed replaces the inherited value: the helper sees sk-ours, not
    // inherited-key.
    const auto nativeWithKey =
        runCorvaneHelper(helper, helper_commands::native(home, QStringLiteral("sk-ours")));
    QVERIFY(nativeWithKey->contains(QStringLiteral("bearer=unset our=sk-ours")));
    QVERIFY(!nativeWithKey->contains(QStringLiteral("[sk-ours]")));
    qunsetenv("CORVANE_OUR_AUTH_KEY");
  }

  // Every call the launcher makes, run against the real corvane-helper on a fixture home (the
  // everyday configuration, Codex's models cache and a recorded `openai` conversation): the
  // helper accepts it and does what the launcher relies on.
  void callsOnTheRealHelper_data() {
    QTest::addColumn<int>("row");
    rows_.clear();
    const auto catalogFor = [](const QStringList& models) {
      return [models](const QString& home) {
        return HelperCall(helper_commands::modelCatalog(home, catalogOf(home), models));
      };
    };
    const auto configureWith = [](bool account) {
      return [account](const QString& home) {
        return helper_commands::configure(home, QStringLiteral("http://127.0.0.1:9/v1"),
                                          QStringLiteral("gpt-5.6-terra"), catalogOf(home), account,
                                          kKey);
      };
    };
    const auto verify = [](const QString& home) { return helper_commands::verify(home); };
    const auto migrate = [](bool skipSessions, QStringList models) {
      return [skipSessions, models](const QString& home) {
        return helper_commands::migrate(home, skipSessions, {QStringLiteral("openai")}, models,
                                        QStringLiteral("gpt-5.6-terra"));
      };
    };

    QTest::newRow("model-catalog, no models") << add(
        Calls{catalogFor({})},
        Check([](const QString& home) { return readBytes(catalogOf(home)).contains("\"slug\""); }));
    QTest::newRow("model-catalog, the gateway's models")
        << add(Calls{catalogFor({QStringLiteral("gpt-5.6-terra")})}, Check([](const QString& home) {
                 return readBytes(catalogOf(home)).contains("gpt-5.6-terra");
               }));
    QTest::newRow("configure without an account on disk, then verify")
        << add(Calls{catalogFor({}), configureWith(false), verify}, Check([](const QString& home) {
                 const QByteArray config = readBytes(home + QStringLiteral("/config.toml"));
                 return config.contains("model_provider = \"corvane\"") &&
                        !config.contains("requires_openai_auth") &&
                        readBytes(home + QStringLiteral("/.env")).contains(kKey.toUtf8());
               }));
    QTest::newRow("configure with an account on disk")
        << add(Calls{writeAccount, catalogFor({}), configureWith(true), verify},
               Check([](const QString& home) {
                 return readBytes(home + QStringLiteral("/config.toml"))
                     .contains("requires_openai_auth = true");
               }));
    QTest::newRow("rollback without a backup sets the configuration aside") << add(
        Calls{catalogFor({}), configureWith(false),
              [](const QString& home) {
                return helper_commands::rollbackConfig(home, std::nullopt);
              }},
        Check([](const QString& home) {
          return !QFileInfo::exists(home + QStringLiteral("/config.toml")) &&
                 filesBelow(home).filter(QStringLiteral("config.toml.corvane-failed-")).size() == 1;
        }));
    QTest::newRow("rollback with a backup puts it back") << add(
        Calls{backUpConfig, catalogFor({}), configureWith(false),
              [](const QString& home) {
                return helper_commands::rollbackConfig(home, backupOf(home));
              }},
        Check([](const QString& home) {
          return readBytes(home + QStringLiteral("/config.toml")) == readBytes(backupOf(home));
        }));
    QTest::newRow("inspect lists the conversation's provider") << add(
        Calls{[](const QString& home) { return helper_commands::inspect(home); }},
        Check([](const QString& home) { return providerOfRow(databaseOf(home)) == "openai"; }));
    QTest::newRow("migrate rows only, to the gateway's models") << add(
        Calls{migrate(true, {QStringLiteral("gpt-5.6-terra")})}, Check([](const QString& home) {
          return providerOfRow(databaseOf(home)) == QStringLiteral("corvane") &&
                 sessionNamesProvider(sessionOf(home), QStringLiteral("openai"));
        }));
    QTest::newRow("migrate with sessions, then restore its manifest")
        << add(Calls{migrate(false, {}), restoreLastManifest}, Check([](const QString& home) {
                 return providerOfRow(databaseOf(home)) == QStringLiteral("openai") &&
                        sessionNamesProvider(sessionOf(home), QStringLiteral("openai"));
               }));
    QTest::newRow("migrate from every provider found moves the row and the session")
        << add(Calls{[](const QString& home) {
                 return helper_commands::migrateAllSources(home, false, {}, QString());
               }},
               Check([](const QString& home) {
                 return providerOfRow(databaseOf(home)) == QStringLiteral("corvane") &&
                        sessionNamesProvider(sessionOf(home), QStringLiteral("corvane"));
               }));
    QTest::newRow("native after configure removes the key line")
        << add(Calls{catalogFor({}), configureWith(false),
                     [](const QString& home) { return helper_commands::native(home, kKey); }},
               Check([](const QString& home) {
                 return !readBytes(home + QStringLiteral("/config.toml")).contains("corvane") &&
                        !readBytes(home + QStringLiteral("/.env")).contains(kKey.toUtf8());
               }));
  }

  void callsOnTheRealHelper() {
    QFETCH(int, row);
    const auto& [calls, check] = rows_.at(row);
    TestDir dir;
    const test::CodexHomeFiles home{dir.filePath(QStringLiteral("codex"))};
    home.writeConfigAndCache();
    home.writeConversation();
    for (const Call& call : calls) {
      // Built only when its turn comes, since a builder may prepare files for the next call or
      // read lastOutput of the one before. Building the whole list in advance would break the
      // restore row.
      const HelperCall helperCall = call(home.path);
      // Skips before lastOutput is assigned, so a preparing step leaves the previous output in
      // place.
      if (helperCall.arguments.isEmpty()) continue;  // a step of the test itself
      const auto run = runCorvaneHelper(test::kRealHelper, helperCall);
      if (!run) {
        // Names the call by its arguments, which identify the failing step within a row. Keys are
        // not among them, as they travel in the environment.
        QFAIL(qPrintable(helperCall.arguments.join(u' ') + QStringLiteral(": ") +
                         run.error().message));
      }
      lastOutput = *run;
    }
    QVERIFY(check(home.path));
  }

 private:
  // The rows' calls and checks, kept here rather than in the data table.
  int add(Calls calls, Check check) {
    // Returns the position of the pair just added, 0 for the first. Rows are only appended, so an
    // index already given to the table stays right.
    rows_.emplace_back(std::move(calls), std::move(check));
    return static_cast<int>(rows_.size()) - 1;
  }
  std::vector<std::pair<Calls, Check>> rows_;
};

QTEST_GUILESS_MAIN(HelperRunnerTest)
#include "helper_runner_test.moc"
