/*
 * Picks the concrete class behind each service interface and returns them as one struct that owns
 * them. Every member is filled, so none is null in the returned set.
 */
#include "platform_services.h"

#include "downloads_folder_standard.h"
#include "keychain_qtkeychain.h"
#include "plist_reader_libplist.h"
#include "running_applications_linux.h"
#include "user_defaults_settings.h"
#include "workspace_desktop.h"

namespace corvane::launcher {

std::unique_ptr<PropertyListReader> makePropertyListReader() {
  return std::make_unique<LibplistPropertyListReader>();
}

PlatformServices makePlatformServices() {
  PlatformServices services;
  // Uses the standalone factory, so early callers and the full set get the same kind of reader.
  services.propertyLists = makePropertyListReader();
  services.userDefaults = std::make_unique<SettingsUserDefaults>();
  services.keychain = std::make_unique<QtKeychain>();
  services.workspace = std::make_unique<DesktopWorkspace>();
  services.downloadsFolder = std::make_unique<StandardDownloadsFolder>();
  services.runningApplications = std::make_shared<LinuxRunningApplications>();
  return services;
}

}  // namespace corvane::launcher
