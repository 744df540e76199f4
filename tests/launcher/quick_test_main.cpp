// Runs the window's Quick Tests (qml/tst_*.qml) against a real devgateway: the tests make their
// state objects through the singleton Harness of the module CorvaneTest.
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <QQmlEngine>
#include <QtQml>

#include "ui_harness.h"

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

namespace {

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    harness_ = std::make_unique<corvane::launcher::test::UiHarness>();
    qmlRegisterSingletonInstance("CorvaneTest", 1, 0, "Harness", harness_.get());
  }

  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  }

  void cleanupTestCase() { harness_.reset(); }

 private:
  std::unique_ptr<corvane::launcher::test::UiHarness> harness_;
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(corvane_window, Setup)

#include "quick_test_main.moc"
