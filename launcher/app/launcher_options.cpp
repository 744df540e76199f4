/*
 * Declares the launcher's command-line options and answers what main must know before a window
 * exists. main first sends a request for text to answerHelpOrVersion; on Linux it then hands
 * platformArgument's result to whyNoWindow, and only after that makes the GUI application. The
 * early checks scan argv themselves because QCommandLineParser::process() needs an application
 * object. Both paths register their options through addLauncherOptions.
 */
#include "app/launcher_options.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <string_view>

#include "corvane_version.h"
#include "service/launcher_configuration.h"

namespace corvane::launcher {

LauncherOptions addLauncherOptions(QCommandLineParser& parser, bool listTestOptions) {
  parser.addHelpOption();
  parser.addVersionOption();
  // Filled by position, and main unpacks the result by position too: a new or moved option must
  // change in the struct, here and in main together.
  LauncherOptions options{
      QCommandLineOption(QStringLiteral("screenshot"),
                         QStringLiteral("Save the window as PNG, then quit."),
                         QStringLiteral("file")),
      QCommandLineOption(QStringLiteral("screenshot-delay"),
                         QStringLiteral("Milliseconds to wait first."), QStringLiteral("ms"),
                         QStringLiteral("2000")),
      QCommandLineOption(
          QStringLiteral("startup-metrics"),
          QStringLiteral("Print the time to the first frame and the resident memory, then quit.")),
      QCommandLineOption(
          QStringLiteral("walkthrough"),
          QStringLiteral("Sign in and press the primary button, saving each step's screenshot in "
                         "the folder, then quit."),
          QStringLiteral("folder")),
  };
  for (QCommandLineOption* option : {&options.screenshot, &options.screenshotDelay,
                                     &options.startupMetrics, &options.walkthrough}) {
    // The flag goes on before addOption(), because the parser keeps its own copy and would miss a
    // later change.
    if (!listTestOptions) option->setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(*option);
  }
  return options;
}

bool asksForHelpOrVersion(int argc, const char* const* argv) {
  constexpr std::string_view kTextOnly[] = {"-h", "--help", "-?", "--help-all", "-v", "--version"};
  // std::min skips the program name, yet leaves an empty range when argc is 0.
  return std::any_of(argv + std::min(argc, 1), argv + argc, [&](const char* argument) {
    return std::ranges::find(kTextOnly, std::string_view(argument)) != std::end(kTextOnly);
  });
}

int answerHelpOrVersion(int argc, char** argv) {
  // The minimal platform plugin is never loaded by a core application: no display is needed.
  QCoreApplication app(argc, argv);
  // Name and version are set before process(), which prints them for --version.
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
  const LauncherSettings& settings = LauncherConfiguration::current();
  QCommandLineParser parser;
  (void)addLauncherOptions(parser, settings.isTrial || settings.isIsolatedVerification);
  parser.process(app);  // prints the help or the version and exits
  return 0;
}

QString platformArgument(int argc, const char* const* argv) {
  // The bound guarantees a value to read: a trailing "-platform" gives an empty string, and
  // whyNoWindow then turns to QT_QPA_PLATFORM.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform") return QString::fromLocal8Bit(argv[i + 1]);
  }
  return {};
}

std::optional<QString> whyNoWindow(const QProcessEnvironment& environment,
                                   const QString& argument) {
  const QString platform = argument.isEmpty()
                               ? environment.value(QStringLiteral("QT_QPA_PLATFORM")).trimmed()
                               : argument;
  // Prefixes cover variants: "wayland-egl" needs a display, "offscreen" does not.
  const bool drawsOnADisplay =
      platform.isEmpty() || platform.startsWith(u"xcb") || platform.startsWith(u"wayland");
  if (!drawsOnADisplay) return std::nullopt;
  // Either variable is enough, whichever platform was named; one set to an empty string counts as
  // unset.
  if (!environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
      !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
    return std::nullopt;
  }
  return QStringLiteral(
      "Corvane：没有图形界面（未设置 DISPLAY 或 WAYLAND_DISPLAY），无法打开窗口。");
}

}  // namespace corvane::launcher
