// A newcomer's first run, played on the real window: sign in with the trial account, wait for the
// dashboard, press the primary button, wait for the switch to end. Serves headless demos and
// tests, where nobody can press anything.
#pragma once

#include <QString>

class QQuickWindow;

namespace corvane::launcher {

class LauncherViewModel;

// Plays the steps once the event loop runs, typing and clicking through the window's events,
// saves the window after each step as `folder`/01-login.png, 02-dashboard.png, 03-switched.png,
// prints each step's status line, then quits the application: 0 when every step ended, 1 when a
// step timed out or an item or screenshot was missing.
void startWalkthrough(QQuickWindow& window, LauncherViewModel& viewModel, const QString& folder);

}  // namespace corvane::launcher
