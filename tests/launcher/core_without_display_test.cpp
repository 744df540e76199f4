// The launcher's core runs without a display: linked alone, it loads Qt Core and Qt Network but
// none of Qt Gui, Qml or Quick, and works under a plain QCoreApplication.
#include <link.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include "service/payloads.h"
#include "service/status_line.h"

using namespace corvane::launcher;
using namespace Qt::StringLiterals;

namespace {

// The file names of the shared objects loaded into this process.
QStringList loadedLibraries() {
  QStringList names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const QString path = QString::fromLocal8Bit(info->dlpi_name);
        if (!path.isEmpty()) static_cast<QStringList*>(data)->append(path.section(u'/', -1));
        return 0;
      },
      &names);
  return names;
}

bool anyStartsWith(const QStringList& names, const QString& prefix) {
  for (const QString& name : names) {
    if (name.startsWith(prefix)) return true;
  }
  return false;
}

}  // namespace

class CoreWithoutDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  // Linked with every library of its link interface (--no-as-needed), the core brings Qt Core and
  // Qt Network and no library that draws.
  void loadsNoDisplayLibrary_data() {
    QTest::addColumn<QString>("library");
    QTest::newRow("Qt Gui") << u"libQt6Gui."_s;
    QTest::newRow("Qt Qml") << u"libQt6Qml."_s;
    QTest::newRow("Qt Quick") << u"libQt6Quick."_s;
    QTest::newRow("Qt Widgets") << u"libQt6Widgets."_s;
    QTest::newRow("Qt OpenGL") << u"libQt6OpenGL."_s;
  }
  void loadsNoDisplayLibrary() {
    QFETCH(QString, library);
    const QStringList loaded = loadedLibraries();
    QVERIFY2(anyStartsWith(loaded, u"libQt6Core."_s), qPrintable(loaded.join(u' ')));
    QVERIFY2(anyStartsWith(loaded, u"libQt6Network."_s), qPrintable(loaded.join(u' ')));
    QVERIFY2(!anyStartsWith(loaded, library), qPrintable(loaded.join(u' ')));
  }

  // Its parts work under a QCoreApplication: a record decodes, and a status posted for later
  // arrives through the event loop.
  void worksUnderACoreApplication() {
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    const auto account = decodePayload<AccountStatusResponse>(
        R"({"account": "13800138000", "exists": true, "action": "login"})");
    QVERIFY(account.has_value());
    QCOMPARE(account->account, u"13800138000"_s);
    QVERIFY(account->exists);
    StatusLine status;
    status.showLater(StatusKind::Success, u"完成"_s);
    QCOMPARE(status.text(), u"未连接"_s);
    QTRY_COMPARE(status.text(), u"完成"_s);
    QCOMPARE(status.kind(), StatusKind::Success);
  }
};

QTEST_GUILESS_MAIN(CoreWithoutDisplayTest)
#include "core_without_display_test.moc"
