#include "history/session_meta.h"

#include "history/provider_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "unique_fd.h"
#include "utf8.h"

namespace corvane {
namespace {

// std::map-ordered objects: members come out in ascending byte order of their names.
using SortedJson = nlohmann::json;

// Codex's first lines take about a kilobyte: the first read is small, so that reading the line of a
// large file does not read much of the rest; a longer line is read on in larger chunks.
constexpr std::size_t kFirstRead = 4 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a pipe must not wait for a writer; it has no effect on regular files.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(Failure::last_system_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail(Failure::last_system_error());
  if (S_ISDIR(status.st_mode)) return fail_system(EISDIR);
  if (!S_ISREG(status.st_mode)) return fail("不是普通文件");
  return fd;
}

namespace {

// Bytes from `offset` up to the first line feed, counted by reading ahead without moving the
// descriptor; none when the descriptor cannot be read at an offset (a pipe).
std::optional<std::size_t> line_length_from(int fd, off_t offset,
                                            std::array<char, kChunk>& buffer) {
  std::size_t length = 0;
  for (;;) {
    const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    const std::size_t line_feed = chunk.find('\n');
    if (line_feed != std::string_view::npos) return length + line_feed;
    length += chunk.size();
    if (count == 0) return length;
    offset += count;
  }
}

}  // namespace

Result<FirstLine> read_first_line(int fd) {
  FirstLine first;
  std::array<char, kChunk> buffer;  // not cleared: read() fills what is used
  std::size_t want = kFirstRead;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), want);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::last_system_error());
    }
    if (count == 0) return first;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    const std::size_t line_feed = chunk.find('\n');
    first.line.append(chunk.substr(0, line_feed));
    if (line_feed != std::string_view::npos) {
      first.has_line_feed = true;
      return first;
    }
    if (want == kFirstRead) {
      // A long line: its length is found first, so that it is held once, not grown by doubling.
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0) {
        if (const auto rest = line_length_from(fd, at, buffer))
          first.line.reserve(first.line.size() + *rest);
      }
    }
    want = buffer.size();
  }
}

namespace {

// A first line longer than this is parsed as its skeleton (see skeleton_of): a conversation's
// instructions take most of its first line (18 KB, or megabytes), a JSON reader holds every
// string it reads whole, and checking a long string is much quicker than reading it as JSON.
constexpr std::size_t kLongLine = 4 * 1024;
constexpr std::size_t kLongString = 512;

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Whether the bytes between a JSON string's quotes are what the JSON reader accepts: UTF-8, no
// control character, JSON's escapes only, surrogates only in pairs.
bool valid_string_contents(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return false;
    if (c != '\\') continue;
    if (++i >= text.size()) return false;
    if (std::string_view("\"\\/bfnrt").find(text[i]) != std::string_view::npos) continue;
    if (text[i] != 'u') return false;
    const int unit = hex_unit(text, i + 1);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    i += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= text.size() || text[i + 1] != '\\' || text[i + 2] != 'u') return false;
      const int low = hex_unit(text, i + 3);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 6;
    }
  }
  return true;
}

// The line with the contents of its long strings cut out, each checked on the way as the reader
// would: all the metadata's parse needs, a small part of the line. Keys stay, and so do the
// values that follow the keys "type", "model_provider" and "id". None when a string cut out is
// not valid, and so the line no JSON.
std::optional<std::string> skeleton_of(std::string_view line) {
  std::string out;
  std::string_view last_key;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t quote = line.find('"', i);
    out.append(line.substr(i, quote == std::string_view::npos ? quote : quote - i));
    if (quote == std::string_view::npos) break;
    i = quote;
    const std::size_t end = json_string_end(line, i);
    if (end == std::string_view::npos) {  // not closed: the reader says so
      out.append(line.substr(i));
      break;
    }
    const std::string_view token = line.substr(i, end + 1 - i);
    i = end + 1;
    std::size_t next = i;
    while (next < line.size() && is_json_space(line[next]))
      ++next;
    const bool key = next < line.size() && line[next] == ':';
    const bool kept = key || token.size() <= kLongString || last_key == "\"type\"" ||
                      last_key == "\"model_provider\"" || last_key == "\"id\"";
    if (key) last_key = token;
    if (kept) {
      out.append(token);
    } else {
      if (!valid_string_contents(token.substr(1, token.size() - 2))) return std::nullopt;
      out.append("\"\"");
    }
  }
  return out;
}

}  // namespace

Result<std::optional<SessionMeta>> parse_session_meta(std::string_view first_line, int* depth) {
  // Only "type", "payload" and, inside it, "model_provider" and "id" are kept; with a
  // conversation's long instructions dropped as they are read, a first line is held once.
  enum class Kind : char { kObject, kArray };
  std::vector<Kind> kinds;
  std::string top_key;
  int deepest = 0;
  const auto keep = [&](int level, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    deepest = std::max(deepest, level);
    const bool in_array = level >= 1 && static_cast<std::size_t>(level) <= kinds.size() &&
                          kinds[static_cast<std::size_t>(level) - 1] == Kind::kArray;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        kinds.resize(static_cast<std::size_t>(level));
        kinds.push_back(event == Event::object_start ? Kind::kObject : Kind::kArray);
        return !in_array;
      case Event::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (level == 1) {
          top_key = key;
          return key == "type" || key == "payload";
        }
        return level == 2 && top_key == "payload" && (key == "model_provider" || key == "id");
      }
      case Event::value:
      case Event::object_end:
      case Event::array_end:
        return !in_array;
    }
    return true;
  };
  std::string_view text = without_line_end(first_line);
  std::optional<std::string> skeleton;
  if (text.size() > kLongLine) {
    skeleton = skeleton_of(text);
    if (!skeleton) return std::nullopt;
    text = *skeleton;
  }
  const auto value = nlohmann::json::parse(text, keep, false);
  if (depth) *depth = deepest;
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string() || *type != "session_meta") return std::nullopt;
  const auto payload = value.find("payload");
  if (payload == value.end()) return fail("session_meta 缺少 payload");
  if (!payload->is_object()) return std::nullopt;
  const auto provider = payload->find("model_provider");
  if (provider == payload->end() || !provider->is_string()) return std::nullopt;
  SessionMeta meta{provider->get<std::string>(), std::nullopt};
  if (const auto id = payload->find("id"); id != payload->end() && id->is_string())
    meta.session_id = id->get<std::string>();
  return meta;
}

Result<std::optional<SessionMeta>> read_session_meta(const std::filesystem::path& path) {
  CORVANE_TRY_LET(fd, open_regular_file(path));
  CORVANE_TRY_LET(first, read_first_line(fd->get()));
  return parse_session_meta(first->line);
}

namespace {

// The first line parsed and checked for a switch to `new_provider`: false when
// `expected_provider` is not empty and differs from the provider found.
Result<bool> parse_for_switch(std::string_view first_line, std::string_view expected_provider,
                              std::string_view new_provider, SortedJson& value) {
  int depth = 0;
  try {
    value = SortedJson::parse(without_line_end(first_line),
                              [&](int level, SortedJson::parse_event_t, SortedJson&) {
                                depth = std::max(depth, level);
                                return true;
                              });
  } catch (const SortedJson::exception& error) {
    return fail(Failure(error.what()).wrapped("session_meta 不是有效 JSON"));
  }
  std::string current;
  if (value.is_object()) {
    const auto payload = value.find("payload");
    if (payload != value.end() && payload->is_object()) {
      const auto provider = payload->find("model_provider");
      if (provider != payload->end() && provider->is_string())
        current = provider->get<std::string>();
    }
  }
  if (!expected_provider.empty() && expected_provider != current) return false;
  if (depth > kMaxRewriteDepth) {
    return fail(Failure("nested more than " + std::to_string(kMaxRewriteDepth) + " levels deep")
                    .wrapped("session_meta 不是有效 JSON"));
  }
  if (!is_valid_utf8(new_provider)) return fail("provider 不是有效的 UTF-8");
  if (!value.is_object() && !value.is_null()) return fail("session_meta 不是 JSON 对象");
  const auto payload = value.is_object() ? value.find("payload") : value.end();
  if (payload != value.end() && !payload->is_null() && !payload->is_object())
    return fail("session_meta 的 payload 不是对象");
  return true;
}

// The parsed line with `new_provider` put in, serialised compactly with sorted members.
std::string compact_with(SortedJson& value, std::string_view new_provider) {
  auto& payload = value["payload"];
  if (payload.is_null()) payload = SortedJson::object();
  payload["model_provider"] = std::string(new_provider);
  // The parser accepted only valid UTF-8 and the provider was checked, so dumping cannot throw.
  return value.dump();
}

}  // namespace

Result<std::optional<std::string>> rewrite_first_line(std::string_view first_line,
                                                      std::string_view expected_provider,
                                                      std::string_view new_provider) {
  SortedJson value;
  CORVANE_TRY_LET(matches, parse_for_switch(first_line, expected_provider, new_provider, value));
  if (!*matches) return std::nullopt;
  return compact_with(value, new_provider);
}

// The line is parsed once, to check it; it is serialised anew only where its own slot cannot be
// found.
Result<std::optional<std::string>> switched_first_line(std::string_view line,
                                                       std::string_view expected_provider,
                                                       std::string_view new_provider) {
  SortedJson value;
  CORVANE_TRY_LET(matches, parse_for_switch(line, expected_provider, new_provider, value));
  if (!*matches) return std::nullopt;
  std::string_view own = line;
  if (own.ends_with('\r')) own.remove_suffix(1);
  if (auto padded = padded_line(own, new_provider)) return std::move(*padded);
  std::string compact = compact_with(value, new_provider);
  if (auto padded = padded_line(compact, new_provider)) return std::move(*padded);
  return compact;
}

Result<std::string> rewrite_session_meta_if_provider(std::string_view bytes,
                                                     std::string_view expected_provider,
                                                     std::string_view new_provider) {
  const std::string_view ending = bytes.find('\r') != std::string_view::npos ? "\r\n" : "\n";
  const std::size_t line_feed = bytes.find('\n');
  const std::string_view line = bytes.substr(0, line_feed);
  const std::string_view rest =
      line_feed == std::string_view::npos ? std::string_view() : bytes.substr(line_feed + 1);
  CORVANE_TRY_LET(rewritten, switched_first_line(line, expected_provider, new_provider));
  if (!*rewritten) return std::string(bytes);
  std::string out = std::move(**rewritten);
  out.append(ending);
  out.append(rest);
  return out;
}

}  // namespace corvane
