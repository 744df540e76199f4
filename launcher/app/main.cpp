// CorvaneApp: one window on the launcher's state object.
//
//   Corvane [--screenshot FILE [--screenshot-delay MS]] [--startup-metrics] [--walkthrough DIR]
//
// --screenshot saves the window as PNG once it has been shown for the delay (default 2000 ms),
// then quits; --startup-metrics prints the time to the first frame and the resident memory, then
// quits; --walkthrough signs in with the trial account and presses the primary button through
// the window, saving a screenshot of each step in DIR, then quits. They serve headless runs,
// demos and benchmarks; --help lists them in trial and verification builds only. --help and
// --version need no display.
#include <QtQml/qqmlextensionplugin.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "app/close_while_switching.h"
#include "app/desktop_platform.h"
#include "app/launcher_options.h"
#include "app/launcher_view_model.h"
#include "app/walkthrough.h"
#include "corvane_version.h"
#include "platform/process_protection.h"
#include "service/launcher_configuration.h"

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

namespace {

// VmRSS of this process in kB, 0 when unknown.
long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return 0;
}

// Milliseconds since the kernel started this process (10 ms resolution), so that loading the
// libraries before main() counts too; -1 when unknown.
long long processAgeMs() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  QFile uptime(QStringLiteral("/proc/uptime"));
  if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) return -1;
  // The command name may hold spaces; the fields after it start behind its closing parenthesis.
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  const long ticks = sysconf(_SC_CLK_TCK);
  if (fields.size() < 20 || ticks <= 0) return -1;
  const double startedAt = fields[19].toDouble() / static_cast<double>(ticks);
  const double now = uptime.readAll().split(' ').value(0).toDouble();
  return static_cast<long long>((now - startedAt) * 1000.0);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything secret is in memory: no core file and no reading of it by other processes.
  if (!corvane::launcher::protectProcessMemory()) {
    std::fputs("Corvane: the process could not be protected from memory dumps\n", stderr);
  }
  if (corvane::launcher::asksForHelpOrVersion(argc, argv))
    return corvane::launcher::answerHelpOrVersion(argc, argv);
#ifdef __linux__
  // Without a display Qt would abort; say why in one line instead.
  if (const auto why =
          corvane::launcher::whyNoWindow(QProcessEnvironment::systemEnvironment(),
                                         corvane::launcher::platformArgument(argc, argv))) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(*why));
    return 1;
  }
#endif
  QGuiApplication app(argc, argv);
  QGuiApplication::setOrganizationName(QStringLiteral("Corvane"));
  QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
  QGuiApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));

  const corvane::launcher::LauncherSettings& settings =
      corvane::launcher::LauncherConfiguration::current();
  QCommandLineParser parser;
  const auto [screenshot, screenshotDelay, startupMetrics, walkthrough] =
      corvane::launcher::addLauncherOptions(parser,
                                            settings.isTrial || settings.isIsolatedVerification);
  parser.process(app);

  using namespace corvane::launcher;
  PlatformServices platform = makePlatformServices();
  LauncherViewModel viewModel(LauncherConfiguration::current(), platform);

  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}});
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (window == nullptr) return 1;
  new CloseWhileSwitching(*window, viewModel.codexSwitch(), viewModel.statusLine());

  if (parser.isSet(startupMetrics)) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [] {
          std::printf("first frame after %lld ms; resident memory %.1f MB\n", processAgeMs(),
                      static_cast<double>(residentKilobytes()) / 1024.0);
          std::fflush(stdout);
          QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        },
        Qt::SingleShotConnection);
  }
  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    QTimer::singleShot(parser.value(screenshotDelay).toInt(), window, [window, file] {
      const bool saved = window->grabWindow().save(file, "PNG");
      QTextStream(stdout) << (saved ? QStringLiteral("screenshot saved to ")
                                    : QStringLiteral("could not save the screenshot to "))
                          << file << Qt::endl;
      QCoreApplication::exit(saved ? 0 : 1);
    });
  }
  if (parser.isSet(walkthrough)) startWalkthrough(*window, viewModel, parser.value(walkthrough));
  return QGuiApplication::exec();
}
