/*
 * Validates, repairs and trims UTF-8 by walking it one sequence at a time. sequence_length judges
 * the bytes at a position and returns a positive length for a valid sequence or a negative one for
 * an invalid run, so a caller can step over either. decode relies on that verdict and does no
 * checks of its own.
 */
#include "utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvane {
namespace {

// Length of the valid sequence at `pos`, or the length of its maximal invalid subpart as a
// negative number (at least -1).
int sequence_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;
  int need = 0;
  // Bounds for the second byte, narrowed below for certain leads: E0 and F0 would allow overlong
  // forms, ED surrogates, and F4 values above U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // `i` is the number of bytes that fitted before the break. E2 82 41 fails at i = 2 and returns
    // -2, so 41 is examined afresh as the next lead.
    if (pos + i >= s.size()) return -i;
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return -i;
  }
  return need + 1;
}

char32_t decode(std::string_view s, std::size_t pos, int length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (length == 1) return byte(pos);
  // Strips the length marker from the lead byte. For E2 82 AC the mask is 0x0F, leaving 0x2; the
  // loop then gives 0x82 and 0x20AC.
  char32_t cp = byte(pos) & (0xFF >> (length + 1));
  for (int i = 1; i < length; ++i)
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  return cp;
}

bool is_white_space(char32_t cp) {
  static constexpr std::array<char32_t, 25> kWhite = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::ranges::find(kWhite, cp) != kWhite.end();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const int length = sequence_length(bytes, pos);
    if (length < 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const int length = sequence_length(bytes, pos);
    if (length > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
      pos += static_cast<std::size_t>(length);
    } else {
      // U+FFFD encoded in UTF-8. One bad byte can grow to three, so the output may exceed the
      // reserved size.
      out += "\xEF\xBF\xBD";
      pos += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Forward: skip leading white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const int length = sequence_length(text, begin);
    // An invalid sequence counts as text and stops the trimming; the length test must come first
    // because decode needs a valid length.
    if (length <= 0 || !is_white_space(decode(text, begin, length))) break;
    begin += static_cast<std::size_t>(length);
  }
  // Backward: walk the remaining characters once, remembering where the last non-space ends.
  std::size_t end = begin;
  // With `end` starting at `begin`, text of only white space yields an empty view. For " a b ",
  // begin is 1 and end moves to 2, then 4, giving "a b".
  for (std::size_t pos = begin; pos < text.size();) {
    const int length = sequence_length(text, pos);
    const std::size_t step = static_cast<std::size_t>(length > 0 ? length : -length);
    if (length <= 0 || !is_white_space(decode(text, pos, length))) end = pos + step;
    pos += step;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvane
