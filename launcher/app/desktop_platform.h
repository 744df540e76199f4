// The one place that picks the platform services' implementations for the system the launcher
// runs on: the core's services that need no display, and the desktop's workspace.
#pragma once

#include "platform/platform_services.h"

namespace corvane::launcher {

// The implementations for the system the launcher runs on.
[[nodiscard]] PlatformServices makePlatformServices();

}  // namespace corvane::launcher
