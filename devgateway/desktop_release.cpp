/*
 * Describes a desktop release and serves its generated installer, with settings that can make the
 * description differ from the bytes sent. Settings are parsed from JSON, then configure builds the
 * image and its digest and swaps all three in under the lock. The answer starts from the real
 * values and lays the overrides on top, while the download reads the image itself. A download
 * holds its own share of the image, so new settings do not disturb one already running.
 */
#include "desktop_release.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "service_http.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

constexpr std::size_t kPiece = 64 * 1024;  // bytes generated per write of a download
// Two to the power of 34 bytes, the 16 GiB named in the message of read_setting.
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 34;
// The members a release answer may leave out; "version" and "download_url" are always sent.
constexpr std::array<std::string_view, 3> kOmittable = {"sha256", "size", "latest_app_version"};

std::expected<void, std::string> fail(std::string_view name, std::string_view need) {
  return std::unexpected("\"" + std::string(name) + "\" must be " + std::string(need));
}

std::expected<void, std::string> read_text(std::string_view name, const json& value,
                                           std::string& into) {
  if (!value.is_string()) return fail(name, "a string");
  into = value.get<std::string>();
  return {};
}

// Reads one member into the settings. A failure may leave them half filled, which does no harm
// because parse_release_settings then returns only the error.
std::expected<void, std::string> read_setting(ReleaseSettings& s, const std::string& name,
                                              const json& value) {
  if (name == "version") return read_text(name, value, s.version);
  if (name == "file_name") {
    // The download route matches a single path segment, so a name containing "/" could not be
    // fetched.
    if (!value.is_string() || value.get<std::string>().empty() ||
        value.get<std::string>().find('/') != std::string::npos)
      return fail(name, "a non-empty file name without \"/\"");
    s.file_name = value.get<std::string>();
  } else if (name == "latest_app_version" || name == "sha256" || name == "download_url") {
    std::optional<std::string>& into = name == "latest_app_version" ? s.latest_app_version
                                       : name == "sha256"           ? s.sha256
                                                                    : s.download_url;
    // Null is accepted for this member alone and clears its default of "1.4.2", so the answer goes
    // out without it.
    if (value.is_null() && name == "latest_app_version") {
      into.reset();
      return {};
    }
    // emplace() makes the optional hold an empty string first, giving read_text a string to fill.
    return read_text(name, value, into.emplace());
  } else if (name == "size" || name == "content_seed") {
    if (!value.is_number_unsigned() || (name == "size" && value.get<std::uint64_t>() > kMaxSize))
      return fail(name, "a whole number from 0 (a size at most 16 GiB)");
    (name == "size" ? s.size : s.content_seed) = value.get<std::uint64_t>();
  } else if (name == "announced_size") {
    // Unlike "size", this may be negative: it is only announced and has no effect on the image.
    if (!value.is_number_integer()) return fail(name, "an integer");
    s.announced_size = value.get<std::int64_t>();
  } else if (name == "upper_case_digest" || name == "corrupt") {
    if (!value.is_boolean()) return fail(name, "true or false");
    (name == "corrupt" ? s.corrupt : s.upper_case_digest) = value.get<bool>();
  } else if (name == "omit") {
    // A value that is not an array is swapped for an array holding one null, which fails the
    // string test below, so both mistakes end in the same message.
    for (const json& member : value.is_array() ? value : json::array({nullptr})) {
      if (!member.is_string() || std::ranges::find(kOmittable, member) == kOmittable.end())
        return fail(name, "an array of \"sha256\", \"size\" and \"latest_app_version\"");
      s.omit.push_back(member.get<std::string>());
    }
  } else {
    return std::unexpected("unknown member \"" + name + "\"");
  }
  return {};
}

// Streams the image in pieces of at most 64 KiB, so a large installer is never held in memory
// whole.
void serve_file(const ReleaseDesk::File& file, httplib::Response& response) {
  if (file.image->size() == 0) {
    response.set_content("", "application/octet-stream");
    return;
  }
  // Offset of the byte to spoil, counted from the start of the file. For an image of 200000 bytes
  // it is 100000; in a piece that starts at 65536 that is index 34464.
  const std::uint64_t flipped = file.image->size() / 2;
  // The provider runs after the handler has returned, so it captures the file by value and thereby
  // keeps the image alive.
  response.set_content_provider(
      static_cast<std::size_t>(file.image->size()), "application/octet-stream",
      [file, flipped](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> piece(std::min(length, kPiece));
        file.image->read(offset, piece);
        // Inverting all bits always yields a different byte, so a corrupt download of the whole
        // file is sure to differ from the digested image.
        if (file.corrupt && flipped >= offset && flipped < offset + piece.size())
          piece[flipped - offset] = static_cast<char>(~piece[flipped - offset]);
        return sink.write(piece.data(), piece.size());
      });
}

}  // namespace

std::expected<ReleaseSettings, std::string> parse_release_settings(const json& value,
                                                                   std::uint64_t default_size) {
  if (!value.is_object()) return std::unexpected("release settings must be a JSON object");
  ReleaseSettings settings;
  settings.size = default_size;
  for (const auto& [name, member] : value.items()) {
    if (auto read = read_setting(settings, name, member); !read)
      return std::unexpected(read.error());
  }
  return settings;
}

// Goes through configure so that the file name, image and digest are set together, just as for
// later settings.
ReleaseDesk::ReleaseDesk(std::uint64_t installer_size) : default_size_(installer_size) {
  ReleaseSettings settings;
  settings.size = installer_size;
  configure(std::move(settings));
}

void ReleaseDesk::configure(ReleaseSettings settings) {
  if (settings.file_name.empty()) settings.file_name = "Codex-" + settings.version + ".dmg";
  // The image is built and digested before the lock is taken, so requests keep getting the old
  // release during that slow step. The three members then change together, and no reader sees a
  // new image with an old digest.
  auto image = std::make_shared<const InstallerImage>(settings.size, settings.content_seed);
  std::string digest = image->sha256();
  const std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  image_ = std::move(image);
  digest_ = std::move(digest);
}

// Reads settings_ without locking, so the caller must hold the mutex; taking it here again would
// deadlock.
std::string ReleaseDesk::served_url(const std::string& origin) const {
  return origin + "/downloads/" + percent_encode(settings_.file_name);
}

json ReleaseDesk::answer(const std::string& origin) const {
  const std::lock_guard lock(mutex_);
  // A configured digest takes the place of the real one, and the upper-case switch applies to
  // whichever was picked.
  std::string digest = settings_.sha256.value_or(digest_);
  if (settings_.upper_case_digest)
    std::ranges::transform(digest, digest.begin(), [](char c) { return std::toupper(c); });
  json out = {
      {"version", settings_.version},
      {"download_url", settings_.download_url.value_or(served_url(origin))},
      {"sha256", digest},
      {"size", settings_.announced_size.value_or(static_cast<std::int64_t>(image_->size()))}};
  if (settings_.latest_app_version) out["latest_app_version"] = *settings_.latest_app_version;
  // Runs last, so a member listed in "omit" is gone even when another setting gave it a value.
  for (const std::string& member : settings_.omit)
    out.erase(member);
  return out;
}

// Ignores the overrides and omissions. With "corrupt" set, the digest is still that of the intact
// image, not of the bytes a client receives.
json ReleaseDesk::served(const std::string& origin) const {
  const std::lock_guard lock(mutex_);
  return {{"download_url", served_url(origin)}, {"sha256", digest_}, {"size", image_->size()}};
}

ReleaseDesk::File ReleaseDesk::file() const {
  const std::lock_guard lock(mutex_);
  return {image_, settings_.file_name, settings_.corrupt};
}

// The handlers keep references to the desk and to the caller's origin string, so both must outlive
// the routes. The download itself asks for no session.
void register_release_api(Routes& routes, const AccountStore& accounts, const ReleaseDesk& desk,
                          const std::string& origin) {
  routes.get("/launcher/desktop-release",
             signed_in(accounts, [&desk, &origin](const std::string&, const auto&, auto& response) {
               answer_json(response, 200, desk.answer(origin));
             }));
  routes.get(R"(/downloads/([^/]+))",
             [&desk](const httplib::Request& request, httplib::Response& response) {
               // One snapshot supplies both the name to check and the bytes to send, so a
               // configure in between cannot mix two releases. Once the name changes, the old one
               // gets 404.
               const ReleaseDesk::File file = desk.file();
               if (request.matches[1].str() != file.name) {
                 answer_detail(response, 404, "安装包不存在");
                 return;
               }
               serve_file(file, response);
             });
}

}  // namespace corvane::devgateway
