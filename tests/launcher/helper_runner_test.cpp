// Running corvane-helper: errors and their texts, merged and large output, and the keys reaching
// the helper through its environment instead of its command line.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "codex/helper_commands.h"
#include "codex/helper_runner.h"

using namespace corvane::launcher;

namespace {

// A stand-in helper: a shell script with the given body.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write("#!/bin/sh\n" + body);
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace

class HelperRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void missingOrNotExecutable() {
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("corvane-helper")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& path :
         {dir.filePath(QStringLiteral("absent")), plain.fileName(), dir.path()}) {
      const auto result = runCorvaneHelper(path, {{QStringLiteral("verify")}, {}});
      QVERIFY(!result);
      QCOMPARE(
          result.error(),
          (ControlError{QStringLiteral("Corvane.Helper"), 1,
                        QStringLiteral("客户端缺少 Corvane 切换组件，请重新下载最新版客户端。")}));
    }
  }

  void outcomes_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("success keeps its trailing newline")
        << QByteArray("printf '{\\n  \"ok\": true\\n}\\n'\n") << true << 0
        << QStringLiteral("{\n  \"ok\": true\n}\n");
    QTest::newRow("blank failure")
        << QByteArray("echo\nexit 3\n") << false << 3 << QStringLiteral("Corvane 切换组件执行失败");
    QTest::newRow("both streams, trimmed at the ends only")
        << QByteArray("echo '  report line'\necho 'Error: 配置无效' >&2\necho '  ' >&2\nexit 1\n")
        << false << 1 << QStringLiteral("report line\nError: 配置无效");
    QTest::newRow("invalid UTF-8 is replaced") << QByteArray("printf 'bad \\377 byte'\nexit 2\n")
                                               << false << 2 << QStringLiteral("bad \uFFFD byte");
  }

  void outcomes() {
    QFETCH(QByteArray, script);
    QFETCH(bool, succeeds);
    QFETCH(int, code);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const auto result =
        runCorvaneHelper(writeScript(dir, QStringLiteral("corvane-helper"), script), {{}, {}});
    QCOMPARE(result.has_value(), succeeds);
    if (succeeds) {
      QCOMPARE(*result, text);
    } else {
      QCOMPARE(result.error().domain, QStringLiteral("Corvane.Helper"));
      QCOMPARE(result.error().code, code);
      QCOMPARE(result.error().message, text);
    }
  }

  // Far more than a pipe holds, on both streams: nothing is lost and nothing stalls.
  void largeOutput() {
    QTemporaryDir dir;
    const auto result =
        runCorvaneHelper(writeScript(dir, QStringLiteral("corvane-helper"),
                                     "i=0\nwhile [ $i -lt 20000 ]; do\n"
                                     "  echo \"line $i of a long report ................\"\n"
                                     "  echo \"err $i\" >&2\n  i=$((i+1))\ndone\n"),
                         {{}, {}});
    QVERIFY(result.has_value());
    QVERIFY(result->size() > 700000);
    QVERIFY(result->contains(QStringLiteral("line 19999 of a long report")));
    QVERIFY(result->contains(QStringLiteral("err 19999")));
  }

  // The arguments arrive exactly as built (no shell); the keys only through the environment,
  // and an inherited key variable never leaks into a run that passes none.
  void keysTravelInTheEnvironment() {
    QTemporaryDir dir;
    const QString helper =
        writeScript(dir, QStringLiteral("corvane-helper"),
                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                    "printf '\\nbearer=%s our=%s\\n' \"${CORVANE_BEARER_TOKEN-unset}\" "
                    "\"${CORVANE_OUR_AUTH_KEY-unset}\"\n");
    qputenv("CORVANE_OUR_AUTH_KEY", "inherited-key");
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
    QVERIFY(configured->endsWith(
        QStringLiteral("[--requires-openai-auth]\nbearer=sk-secret our=unset\n")));

    const auto native = runCorvaneHelper(helper, helper_commands::native(home, std::nullopt));
    QVERIFY(native->contains(QStringLiteral("bearer=unset our=unset")));
    const auto nativeWithKey =
        runCorvaneHelper(helper, helper_commands::native(home, QStringLiteral("sk-ours")));
    QVERIFY(nativeWithKey->contains(QStringLiteral("bearer=unset our=sk-ours")));
    QVERIFY(!nativeWithKey->contains(QStringLiteral("[sk-ours]")));
    qunsetenv("CORVANE_OUR_AUTH_KEY");
  }

  void commandLines_data() {
    QTest::addColumn<QStringList>("actual");
    QTest::addColumn<QStringList>("expected");
    const QString h = QStringLiteral("/h");
    QTest::newRow("model-catalog, no models")
        << helper_commands::modelCatalog(h, QStringLiteral("/h/p.json"), {}).arguments
        << QStringList{QStringLiteral("model-catalog"),
                       QStringLiteral("--cache"),
                       QStringLiteral("/h/models_cache.json"),
                       QStringLiteral("--output"),
                       QStringLiteral("/h/p.json"),
                       QStringLiteral("--models"),
                       QString()};
    QTest::newRow("configure without an account on disk")
        << helper_commands::configure(h, QStringLiteral("https://g/v1"), QStringLiteral("m"),
                                      QStringLiteral("/h/c.json"), false, QStringLiteral("k"))
               .arguments
        << QStringList{QStringLiteral("configure"),
                       QStringLiteral("--codex-home"),
                       h,
                       QStringLiteral("--gateway"),
                       QStringLiteral("https://g/v1"),
                       QStringLiteral("--env-key"),
                       QStringLiteral("CORVANE_API_KEY"),
                       QStringLiteral("--target"),
                       QStringLiteral("corvane"),
                       QStringLiteral("--model"),
                       QStringLiteral("m"),
                       QStringLiteral("--catalog"),
                       QStringLiteral("/h/c.json")};
    QTest::newRow("rollback without a backup")
        << helper_commands::rollbackConfig(h, std::nullopt).arguments
        << QStringList{QStringLiteral("rollback-config"), QStringLiteral("--codex-home"), h};
    QTest::newRow("rollback with a backup")
        << helper_commands::rollbackConfig(h, QStringLiteral("/h/b")).arguments
        << QStringList{QStringLiteral("rollback-config"), QStringLiteral("--codex-home"), h,
                       QStringLiteral("--backup"), QStringLiteral("/h/b")};
    QTest::newRow("migrate from openai with gateway models")
        << helper_commands::migrate(
               h, true, {QStringLiteral("openai")},
               {QStringLiteral("gpt-5.6-terra"), QStringLiteral("gpt-5.6-sol")},
               QStringLiteral("gpt-5.6-sol"))
               .arguments
        << QStringList{QStringLiteral("migrate"),
                       QStringLiteral("--codex-home"),
                       h,
                       QStringLiteral("--backup-root"),
                       QStringLiteral("/h/corvane-backups"),
                       QStringLiteral("--target"),
                       QStringLiteral("corvane"),
                       QStringLiteral("--skip-sessions"),
                       QStringLiteral("--sources"),
                       QStringLiteral("openai"),
                       QStringLiteral("--available-models"),
                       QStringLiteral("gpt-5.6-terra,gpt-5.6-sol"),
                       QStringLiteral("--default-model"),
                       QStringLiteral("gpt-5.6-sol")};
    QTest::newRow("migrate with sessions, sources only")
        << helper_commands::migrate(h, false, {QStringLiteral("openai"), QStringLiteral("azure")},
                                    {}, QStringLiteral("unused"))
               .arguments
        << QStringList{QStringLiteral("migrate"),
                       QStringLiteral("--codex-home"),
                       h,
                       QStringLiteral("--backup-root"),
                       QStringLiteral("/h/corvane-backups"),
                       QStringLiteral("--target"),
                       QStringLiteral("corvane"),
                       QStringLiteral("--sources"),
                       QStringLiteral("openai,azure")};
  }

  void commandLines() {
    QFETCH(QStringList, actual);
    QFETCH(QStringList, expected);
    QCOMPARE(actual, expected);
  }
};

QTEST_GUILESS_MAIN(HelperRunnerTest)
#include "helper_runner_test.moc"
