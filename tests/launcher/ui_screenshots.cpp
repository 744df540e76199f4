// Screenshots of every screen and sheet of the launcher window, offscreen, on a real devgateway.
//
//   corvane_ui_screenshots --output DIR [--dark] [--size WIDTHxHEIGHT]
//
// The tour itself (screenshots/ScreenshotTour.qml) drives state objects through the harness and
// saves one PNG per state into DIR; the exit status is 0 when every state was reached.
#include <QtQml/qqmlextensionplugin.h>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTextStream>

#include "ui_harness.h"

// References the statically linked QML plugin by name, so that the linker keeps it and the engine
// can find its module at run time.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

namespace {

// A dark system palette, as a desktop in dark mode hands it to applications.
QPalette darkPalette() {
  QPalette palette;
  const QColor window(0x1e, 0x1e, 0x20);
  const QColor text(0xec, 0xec, 0xee);
  const QColor base(0x2b, 0x2b, 0x2e);
  const QColor button(0x3a, 0x3a, 0x3d);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x5a));
  palette.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x4c));
  palette.setColor(QPalette::Mid, QColor(0x2f, 0x2f, 0x32));
  palette.setColor(QPalette::Dark, QColor(0x15, 0x15, 0x17));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(0x0a, 0x84, 0xff));
  // The calls without a group set a colour for the active, inactive and disabled groups at once,
  // so these three overrides have to come after them, or the plain calls would paint over the
  // greyed text.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7a, 0x7a, 0x7e));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7a, 0x7a, 0x7e));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7a, 0x7a, 0x7e));
  return palette;
}

// The object that QML code sees as the Shooter singleton. The window size is fixed at
// construction, hence the CONSTANT properties; save() reports each picture by its return value,
// and finish() turns a failure count into the exit status.
class Shooter : public QObject {
  Q_OBJECT
  Q_PROPERTY(int width MEMBER width_ CONSTANT)
  Q_PROPERTY(int height MEMBER height_ CONSTANT)

 public:
  Shooter(QString folder, int width, int height)
      : folder_(std::move(folder)), width_(width), height_(height) {}

  Q_INVOKABLE bool save(QQuickWindow* window, const QString& name) {
    const QString file = QDir(folder_).filePath(name + QStringLiteral(".png"));
    // A null window short-circuits to false and is reported like a failed write, so the caller
    // gets a result instead of a crash. With folder "out" and name "home" the file is
    // "out/home.png".
    const bool saved = window != nullptr && window->grabWindow().save(file, "PNG");
    QTextStream(stdout) << (saved ? "saved " : "could not save ") << file << Qt::endl;
    return saved;
  }
  Q_INVOKABLE void log(const QString& text) { QTextStream(stderr) << text << Qt::endl; }
  // Only asks the event loop to return, so it has an effect once exec() is running in main(). 0
  // failures give status 0; 1 or 5 both give 1.
  Q_INVOKABLE void finish(int failures) { QCoreApplication::exit(failures == 0 ? 0 : 1); }

 private:
  QString folder_;
  int width_;
  int height_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Folder of the PNGs."),
                                  QStringLiteral("folder"));
  const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Use a dark palette."));
  const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size, WxH."),
                                QStringLiteral("size"), QStringLiteral("1120x840"));
  parser.addOptions({output, dark, size});
  // Ends the process itself for --help and for options it does not know, so the code below sees
  // only a command line that parsed.
  parser.process(app);
  const QStringList dimensions = parser.value(size).split(QLatin1Char('x'));
  // "1120x840" splits into two parts and passes; "1120" gives one part and "1x2x3" three, and both
  // end here with the help text and status 2, as does a missing --output.
  if (!parser.isSet(output) || dimensions.size() != 2) parser.showHelp(2);
  // Creates missing parent folders too; saving an image does not create the folder it goes into.
  QDir().mkpath(parser.value(output));
  // Set before any QML is loaded, so that the first frame is already drawn with the dark colours.
  if (parser.isSet(dark)) QGuiApplication::setPalette(darkPalette());

  corvane::launcher::test::UiHarness harness;
  if (!harness.failure().isEmpty()) {
    QTextStream(stderr) << harness.failure() << Qt::endl;
    return 1;
  }
  // The harness and the shooter are declared before the engine and thus destroyed after it.
  // Registering an instance does not hand over ownership, so both must outlive the QML that uses
  // them.
  Shooter shooter(parser.value(output), dimensions[0].toInt(), dimensions[1].toInt());
  // Both registrations have to precede load(), which resolves the imports of the tour.
  qmlRegisterSingletonInstance("CorvaneTest", 1, 0, "Harness", &harness);
  qmlRegisterSingletonInstance("CorvaneTest", 1, 0, "Shooter", &shooter);

  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl::fromLocalFile(QStringLiteral(CORVANE_SCREENSHOT_TOUR)));
  // load() returns nothing; a tour that could not be created shows only as an empty list. Without
  // this exit, exec() would wait for a finish() that nobody calls.
  if (engine.rootObjects().isEmpty()) return 1;
  return QGuiApplication::exec();
}

#include "ui_screenshots.moc"
