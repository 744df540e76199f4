// The launcher's error type: a cause chain, its text for the status line, and redaction.
#include <QTest>

#include "base/launcher_error.h"

using namespace corvane::launcher;
using namespace Qt::StringLiterals;

class LauncherErrorTest : public QObject {
  Q_OBJECT

 private slots:
  // Wrapping keeps domain and code and puts the old message first among the causes; the text
  // reads outermost first.
  void wrappingBuildsTheChain() {
    const LauncherError inner{u"Corvane.Helper"_s, 3, u"Error: 配置无效"_s};
    const LauncherError outer = inner.wrapped(u"写入配置失败"_s).wrapped(u"切换原生 Codex 失败"_s);
    QCOMPARE(outer.domain, u"Corvane.Helper"_s);
    QCOMPARE(outer.code, 3);
    QCOMPARE(outer.message, u"切换原生 Codex 失败"_s);
    QCOMPARE(outer.causes, (QStringList{u"写入配置失败"_s, u"Error: 配置无效"_s}));
    QCOMPARE(outer.text(), u"切换原生 Codex 失败：写入配置失败：Error: 配置无效"_s);
    QCOMPARE(inner.text(), u"Error: 配置无效"_s);
  }

  void redaction_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("text");
    QTest::newRow("in message and causes")
        << u"sk-gw-secret"_s << u"打开失败：key *** refused：*** again ***"_s;
    QTest::newRow("empty secret changes nothing")
        << QString() << u"打开失败：key sk-gw-secret refused：sk-gw-secret again sk-gw-secret"_s;
    QTest::newRow("absent secret changes nothing")
        << u"sk-other"_s
        << u"打开失败：key sk-gw-secret refused：sk-gw-secret again sk-gw-secret"_s;
  }
  // Every occurrence of the secret, in the message and in every cause, becomes "***".
  void redaction() {
    QFETCH(QString, secret);
    QFETCH(QString, text);
    const LauncherError error =
        LauncherError{u"Corvane.Launch"_s, 2, u"sk-gw-secret again sk-gw-secret"_s}
            .wrapped(u"key sk-gw-secret refused"_s)
            .wrapped(u"打开失败"_s);
    const LauncherError shown = error.redacted(secret);
    QCOMPARE(shown.text(), text);
    QCOMPARE(shown.domain, error.domain);
    QCOMPARE(shown.code, error.code);
  }
};

QTEST_GUILESS_MAIN(LauncherErrorTest)
#include "launcher_error_test.moc"
