// The launcher's command line: the options the window takes, and the answers that need no window.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace corvane::launcher {

// Options for headless runs, demos and benchmarks.
struct LauncherOptions {
  QCommandLineOption screenshot;
  QCommandLineOption screenshotDelay;
  QCommandLineOption startupMetrics;
  QCommandLineOption walkthrough;
};

// Adds the help, version and launcher options to `parser`. The launcher options work in every
// build; --help lists them only where `listTestOptions` (trial and verification builds).
LauncherOptions addLauncherOptions(QCommandLineParser& parser, bool listTestOptions);

// Whether the arguments ask only for text: --help, --help-all or --version (and their short
// forms).
[[nodiscard]] bool asksForHelpOrVersion(int argc, const char* const* argv);

// Prints the help or the version for those arguments and gives the exit status, with an
// application object of its own that needs no display.
[[nodiscard]] int answerHelpOrVersion(int argc, char** argv);

// The value of Qt's own "-platform NAME" argument; empty when there is none.
[[nodiscard]] QString platformArgument(int argc, const char* const* argv);

// Why no window can be shown with this environment and platform argument, in one line for the
// user; none when one can. The platforms that draw on a display (xcb, wayland, the default) need
// DISPLAY or WAYLAND_DISPLAY; offscreen and the like need none. The argument wins over
// QT_QPA_PLATFORM, as in Qt.
[[nodiscard]] std::optional<QString> whyNoWindow(const QProcessEnvironment& environment,
                                                 const QString& platform);

}  // namespace corvane::launcher
