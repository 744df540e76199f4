#include "catalog/models_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "message.h"
#include "unique_fd.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::string_view kLastRead = "; last read: '";
// A truncated cache would otherwise put a whole instruction text into the message.
constexpr std::size_t kMaxQuotedToken = 60;

// Deepest nesting of arrays and objects, counted outside strings; the parser decides validity.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Drops the library's "[json.exception.…] " tag and shortens the quoted token at a whole
// UTF-8 character.
std::string parser_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t tag_end = what.find("] ");
    if (tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
  }
  std::string text = lossy_utf8(what);
  const std::size_t quoted = text.find(kLastRead);
  if (quoted == std::string::npos) return text;
  const std::size_t token = quoted + kLastRead.size();
  if (text.size() - token <= kMaxQuotedToken + 1) return text;
  std::size_t cut = token + kMaxQuotedToken;
  while (cut > token && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  text.resize(cut);
  text += "…'";
  return text;
}

SortedJson fallback_cache() {
  return {{"models", SortedJson::array({fallback_model_template()})}};
}

// Reads to the end; `expected_size` (the size seen by fstat) only sizes the first read.
Result<std::string> read_all(int fd, std::size_t expected_size) {
  std::string bytes(expected_size + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Failure::last_system_error());
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<SortedJson> parse_models_cache(std::string_view text) {
  if (nesting_depth(text) > kMaxCacheDepth) {
    return fail(message("Codex 模型缓存的嵌套超过 {} 层", {std::to_string(kMaxCacheDepth)}));
  }
  try {
    return SortedJson::parse(text);
  } catch (const SortedJson::exception& error) {
    return fail(parser_text(error.what()));
  }
}

Result<SortedJson> load_models_cache(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fallback_cache();
    return fail(Failure::last_system_error());
  }
  // A missing file and anything but a regular file mean Codex has no cache; any other failure
  // to look (a folder without permission, say) is reported rather than hidden by the fallback.
  if (!S_ISREG(info.st_mode)) return fallback_cache();
  // Non-blocking, so a FIFO swapped in after the check cannot hang the open.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT) return fallback_cache();
    return fail(Failure::last_system_error());
  }
  if (::fstat(file.get(), &info) != 0) return fail(Failure::last_system_error());
  if (!S_ISREG(info.st_mode)) return fallback_cache();
  CORVANE_TRY_LET(bytes, read_all(file.get(), static_cast<std::size_t>(info.st_size)));
  return parse_models_cache(*bytes);
}

}  // namespace corvane
