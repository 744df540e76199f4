// The session-meta rewrite, in memory and on a file. In memory: an unmatched provider gives the
// bytes back; a rewrite keeps everything after the first line byte for byte, puts the new provider
// into the payload, ends the line with "\r\n" exactly when the bytes hold a carriage return, and a
// second rewrite with the new provider changes nothing. On a file: the same outcome and bytes as
// in memory, with digests of the old and new bytes.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "fuzz_check.h"
#include "history/session_meta.h"
#include "history/session_rewrite.h"
#include "scratch_dir.h"

namespace {

using namespace corvane;

std::string_view after_first_line(std::string_view bytes) {
  const std::size_t line_feed = bytes.find('\n');
  return line_feed == std::string_view::npos ? std::string_view() : bytes.substr(line_feed + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  // The providers come from the length, so that real session files serve as seeds unchanged.
  constexpr std::array<std::string_view, 3> kExpected = {"", "openai", "corvane"};
  constexpr std::array<std::string_view, 4> kNew = {"corvane", "openai", "q\"\\\u00e9\x7f",
                                                    "bad\xff"};
  const std::string_view expected = kExpected[size % kExpected.size()];
  const std::string_view provider = kNew[size / kExpected.size() % kNew.size()];

  const auto rewritten = rewrite_session_meta_if_provider(bytes, expected, provider);
  const bool changed = rewritten && *rewritten != bytes;
  if (rewritten && *rewritten != bytes) {
    const std::string_view out = *rewritten;
    FUZZ_CHECK(after_first_line(out) == after_first_line(bytes));
    const bool carriage_return = bytes.find('\r') != std::string_view::npos;
    const std::size_t line_feed = out.find('\n');
    FUZZ_CHECK(line_feed != std::string_view::npos);
    FUZZ_CHECK(carriage_return == (line_feed > 0 && out[line_feed - 1] == '\r'));
    const std::string_view line = out.substr(0, line_feed - (carriage_return ? 1 : 0));
    const auto value = nlohmann::json::parse(line, nullptr, false);
    FUZZ_CHECK(value.is_object() && value.contains("payload") && value["payload"].is_object());
    FUZZ_CHECK(value["payload"].value("model_provider", std::string()) == provider);
    const auto again = rewrite_session_meta_if_provider(out, provider, provider);
    FUZZ_CHECK(again.has_value() && *again == out);
  }

  const std::filesystem::path file = fuzz::scratch_dir() / "rollout.jsonl";
  fuzz::write_bytes(file, bytes);
  const auto on_file = rewrite_session_file(file, expected, provider);
  FUZZ_CHECK(on_file.has_value() == rewritten.has_value());
  if (!on_file) {
    FUZZ_CHECK(on_file.error() == rewritten.error());
    return 0;
  }
  const std::string now = fuzz::read_bytes(file);
  FUZZ_CHECK(now == *rewritten);
  FUZZ_CHECK(on_file->changed == changed);
  if (!on_file->before_sha256.empty()) {
    FUZZ_CHECK(on_file->before_sha256 == sha256(bytes));
    FUZZ_CHECK(on_file->after_sha256 == sha256(now));
  }
  return 0;
}
