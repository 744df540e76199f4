#include "app/desktop_platform.h"

#include "app/workspace_desktop.h"
#include "platform/downloads_folder_standard.h"
#include "platform/keychain_qtkeychain.h"
#include "platform/running_applications_linux.h"
#include "platform/user_defaults_settings.h"

namespace corvane::launcher {

PlatformServices makePlatformServices() {
  PlatformServices services;
  services.propertyLists = makePropertyListReader();
  services.userDefaults = std::make_unique<SettingsUserDefaults>();
  services.keychain = std::make_unique<QtKeychain>();
  services.workspace = std::make_unique<DesktopWorkspace>();
  services.downloadsFolder = std::make_unique<StandardDownloadsFolder>();
  services.runningApplications = std::make_shared<LinuxRunningApplications>();
  return services;
}

}  // namespace corvane::launcher
