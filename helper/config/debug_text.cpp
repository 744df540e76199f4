/*
 * Quotes a text character by character so that what would print invisibly shows up as an escape.
 * `debug_text` asks `sequence_at` for the next valid UTF-8 sequence: a length of 0 escapes one raw
 * byte, otherwise `decode` gives the code point that selects a short escape, a hex escape or the
 * unchanged bytes. Each round consumes at least one byte, so the loop ends on any input.
 */
#include "config/debug_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "utf8.h"

namespace corvane {
namespace {

// Both ends are inclusive.
struct Range {
  char32_t first;
  char32_t last;
};

// Unicode general categories Cc, Cf, Zl, Zp, Zs (except the space itself) and Co, in order.
constexpr Range kInvisible[] = {
    {0x0000, 0x001F},     {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},     {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},     {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},     {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xE000, 0xF8FF},     {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD},   {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},   {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD},
    {0x100000, 0x10FFFD},
};
// The binary search in `is_invisible` relies on this order; a misplaced entry would make it miss
// characters silently.
static_assert(std::ranges::is_sorted(kInvisible, {}, &Range::first));

bool is_invisible(char32_t cp) {
  // Noncharacters: the last two code points of every plane.
  if ((cp & 0xFFFE) == 0xFFFE) return true;
  // Finds the first range starting after `cp`, so only the one before it can hold `cp`. For 0x200B
  // that is 0x2000 to 0x200F, a hit; for 0x2030 it is 0x2028 to 0x202F, which ends too early.
  const auto* after = std::upper_bound(std::begin(kInvisible), std::end(kInvisible), cp,
                                       [](char32_t c, const Range& r) { return c < r.first; });
  return after != std::begin(kInvisible) && cp <= std::prev(after)->last;
}

std::string hex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The body runs once even for 0, which gives "0" and not an empty string.
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// Length of the valid UTF-8 sequence at the start of `rest`, or 0 when it is not one.
std::size_t sequence_at(std::string_view rest) {
  // `rest` must not be empty. The lead byte only suggests a length; a stray continuation byte such
  // as 0x80 suggests 2 and is then refused by the validity check.
  const auto lead = static_cast<unsigned char>(rest.front());
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length > rest.size()) return 0;
  return is_valid_utf8(rest.substr(0, length)) ? length : 0;
}

char32_t decode(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 1) return byte(0);
  // The mask drops the length bits of the lead byte. For E4 B8 AD it is 0x0F, leaving 4; adding
  // six bits at a time gives 0x138, then 0x4E2D.
  char32_t cp = byte(0) & (0xFF >> (sequence.size() + 1));
  for (std::size_t i = 1; i < sequence.size(); ++i)
    cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

}  // namespace

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::size_t length = sequence_at(text);
    if (length == 0) {
      out += "\\x{" + hex(static_cast<unsigned char>(text.front())) + "}";
      // Only one byte is skipped, so a valid character right after a broken one is still
      // recognised.
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    text.remove_prefix(length);
    const char32_t cp = decode(sequence);
    // Tab, CR, LF and NUL also lie in the invisible table, so their short escapes must be chosen
    // before the default case looks there.
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_invisible(cp))
          out += "\\u{" + hex(cp) + "}";
        else
          out += sequence;
    }
  }
  return out + "\"";
}

}  // namespace corvane
