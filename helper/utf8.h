// UTF-8 checks and conversions shared by the helper's text handling.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

// Trims Unicode White_Space characters from both ends; the text must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text is empty or only Unicode white space.
inline bool is_blank(std::string_view text) {
  return trim_unicode_whitespace(text).empty();
}

}  // namespace corvane
