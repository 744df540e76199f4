#include "app/desktop_platform.h"

#include "app/workspace_desktop.h"
#include "platform/downloads_folder_standard.h"
#include "platform/keychain_qtkeychain.h"
#include "platform/keychain_with_file.h"
#include "platform/running_applications_linux.h"
#include "platform/user_defaults_settings.h"

namespace corvane::launcher {

PlatformServices makePlatformServices() {
  PlatformServices services;
  services.propertyLists = makePropertyListReader();
  services.userDefaults = std::make_unique<SettingsUserDefaults>();
  // A session the terminal commands saved where no keyring answered is found here too.
  services.keychain = std::make_unique<KeychainWithFile>(std::make_unique<QtKeychain>(),
                                                         TokenFile(TokenFile::standardPath()),
                                                         KeychainWithFile::Writes::KeyringOnly);
  services.workspace = std::make_unique<DesktopWorkspace>();
  services.downloadsFolder = std::make_unique<StandardDownloadsFolder>();
  services.runningApplications = std::make_shared<LinuxRunningApplications>();
  return services;
}

}  // namespace corvane::launcher
