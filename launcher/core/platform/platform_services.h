// The platform services the launcher uses, each behind its own interface. The one place that
// picks the implementations for this operating system is makePlatformServices() in the window
// layer (app/desktop_platform.h), since opening URLs and files needs the desktop; tests build
// their own set.
#pragma once

#include <memory>

#include "downloads_folder.h"
#include "keychain.h"
#include "property_list.h"
#include "running_applications.h"
#include "user_defaults.h"
#include "workspace.h"

namespace corvane::launcher {

struct PlatformServices {
  std::unique_ptr<PropertyListReader> propertyLists;
  std::unique_ptr<UserDefaults> userDefaults;
  std::unique_ptr<Keychain> keychain;
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<DownloadsFolder> downloadsFolder;
  // Shared: quitting and starting Codex runs on workers that may outlive the state object.
  std::shared_ptr<RunningApplications> runningApplications;
};

// The property-list reader alone, for the build settings read before anything else exists.
[[nodiscard]] std::unique_ptr<PropertyListReader> makePropertyListReader();

}  // namespace corvane::launcher
