// The metadata line of a Codex session file: reading it and putting another provider into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"
#include "unique_fd.h"

namespace corvane {

struct SessionMeta {
  std::string provider;
  std::optional<std::string> session_id;
  friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

// The first line of a file: the bytes before the first line feed (all bytes when there is none).
struct FirstLine {
  std::string line;  // without the line feed
  bool has_line_feed = false;
  // Bytes of the file the line takes, its line feed included.
  std::size_t length() const { return line.size() + (has_line_feed ? 1 : 0); }
};

// Opens a regular file for reading. Fails with the system error, and for anything but a regular
// file (a directory gives EISDIR), so that a device or pipe never blocks or streams forever.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Reads from the descriptor's position only up to the first line feed; a read error is the
// system error. Bytes after the line feed may have been consumed.
Result<FirstLine> read_first_line(int fd);

// Metadata of a first line: none when it is not JSON, not a "session_meta" record or has no string
// provider; fails with "session_meta 缺少 payload" for a record without "payload". Members the
// metadata does not need are dropped as they are parsed. With `depth`, it is given how deep the
// line nests.
Result<std::optional<SessionMeta>> parse_session_meta(std::string_view first_line,
                                                      int* depth = nullptr);

// How deep a first line may nest for a switch to rewrite it (see rewrite_first_line).
inline constexpr int kMaxRewriteDepth = 1000;

// parse_session_meta of the file's first line.
Result<std::optional<SessionMeta>> read_session_meta(const std::filesystem::path& path);

// The first line (without its ending) carrying `new_provider` in "payload"."model_provider",
// serialised compactly with every object's members in ascending byte order of their names; none
// when `expected_provider` is not empty and differs from the provider found. Fails with
// "session_meta 不是有效 JSON" (the reader's error as cause) when the line does not parse.
Result<std::optional<std::string>> rewrite_first_line(std::string_view first_line,
                                                      std::string_view expected_provider,
                                                      std::string_view new_provider);

// The first line (without its ending) a switch to `new_provider` writes: the line as it was
// with only the provider's value changed and a slot of spaces after it (see provider_slot.h), so
// that later switches overwrite the slot in place; rewrite_first_line's compact form, with the
// slot, where the line's own members cannot be walked. None when `expected_provider` is not
// empty and differs from the provider found; failures are those of rewrite_first_line.
Result<std::optional<std::string>> switched_first_line(std::string_view line,
                                                       std::string_view expected_provider,
                                                       std::string_view new_provider);

// The whole file with its first line switched as by switched_first_line, followed by "\r\n"
// when the bytes hold a carriage return anywhere (else "\n") and the rest byte for byte; the
// bytes unchanged when the expected provider does not match.
Result<std::string> rewrite_session_meta_if_provider(std::string_view bytes,
                                                     std::string_view expected_provider,
                                                     std::string_view new_provider);

}  // namespace corvane
