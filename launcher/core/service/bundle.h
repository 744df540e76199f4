// Where the running launcher's application bundle is: Corvane.app/Contents/MacOS/Corvane.
#pragma once

#include <QString>

namespace corvane::launcher {

// The bundle's Contents folder: the parent of the folder that holds the executable.
[[nodiscard]] QString bundleContentsPath();

// Contents/Info.plist, the build settings.
[[nodiscard]] QString bundleInfoPlistPath();

// Contents/Resources/corvane-helper, the one helper the launcher ever runs.
[[nodiscard]] QString bundledHelperPath();

}  // namespace corvane::launcher
