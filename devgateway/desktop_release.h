// The Codex Desktop release the service recommends, with a generated installer served for
// download; tests can make the release answer lie about it. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "installer_image.h"
#include "routes.h"

namespace corvane::devgateway {

// JSON form (every member optional; a missing one takes its default): {"version",
// "latest_app_version" (null: left out), "file_name", "size", "content_seed",
// "upper_case_digest", "sha256", "announced_size", "corrupt", "download_url", "omit": ["sha256",
// "size", "latest_app_version"]}.
struct ReleaseSettings {
  std::string version = "1.4.2";
  std::optional<std::string> latest_app_version = "1.4.2";
  std::string file_name;   // empty: "Codex-" + version + ".dmg"
  std::uint64_t size = 0;  // bytes of the generated installer
  std::uint64_t content_seed = 1;
  bool upper_case_digest = false;
  std::optional<std::string> sha256;           // sent instead of the real digest
  std::optional<std::int64_t> announced_size;  // sent instead of the real size
  bool corrupt = false;                        // one served byte differs from the digested image
  std::optional<std::string> download_url;     // sent instead of the served URL
  std::vector<std::string> omit;               // members left out of the answer
};

std::expected<ReleaseSettings, std::string> parse_release_settings(const nlohmann::json& value,
                                                                   std::uint64_t default_size);

class ReleaseDesk {
 public:
  // A release of an installer of `installer_size` bytes with the default settings.
  explicit ReleaseDesk(std::uint64_t installer_size);

  // Takes new settings; reads the whole new installer once for its digest.
  void configure(ReleaseSettings settings);
  // The release answer: {"version", "download_url", "sha256", "size", "latest_app_version"}.
  nlohmann::json answer(const std::string& origin) const;
  // What is really served: {"download_url", "sha256", "size"}.
  nlohmann::json served(const std::string& origin) const;

  struct File {
    std::shared_ptr<const InstallerImage> image;
    std::string name;
    bool corrupt = false;
  };
  File file() const;
  std::uint64_t default_size() const { return default_size_; }

 private:
  std::string served_url(const std::string& origin) const;

  const std::uint64_t default_size_;
  mutable std::mutex mutex_;
  ReleaseSettings settings_;
  std::shared_ptr<const InstallerImage> image_;
  std::string digest_;
};

// GET /launcher/desktop-release (session) and GET /downloads/{file}: the installer, streamed.
void register_release_api(Routes& routes, const AccountStore& accounts, const ReleaseDesk& desk,
                          const std::string& origin);

}  // namespace corvane::devgateway
