// The provider's place in a session file's first line: the value of "payload"."model_provider"
// and the white space after it, which a switch overwrites in place. The first line starts the
// file, so an offset into the line is an offset into the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Bytes a slot takes: the quoted provider and the spaces after it, enough for any provider id
// switched between. A slot never crosses a boundary of this many bytes, so that one write of it
// lies within one disk sector and lands whole or not at all.
inline constexpr std::size_t kSlotWidth = 48;
inline constexpr std::size_t kSectorBytes = 512;

// The place of the quote that closes the JSON string opened by the quote at `open`; npos when
// the string is not closed. Found with memchr, not byte by byte: first lines are mostly strings.
std::size_t json_string_end(std::string_view text, std::size_t open);

struct ProviderSlot {
  std::size_t offset = 0;  // of the value's opening quote
  std::size_t value = 0;   // bytes of the quoted value
  std::size_t width = 0;   // the value and the white space after it
};

// The slot of the line's "payload"."model_provider" string; none when the line is not a JSON
// object holding one such member, when a key on the way is written with escapes (the scan then
// cannot tell it from another), or when a member on the way comes twice.
std::optional<ProviderSlot> find_provider_slot(std::string_view line);

// The provider as a compact JSON string followed by spaces up to `width`; none when it does not
// fit.
std::optional<std::string> slot_bytes(std::string_view provider, std::size_t width);

// Whether `width` bytes from `offset` lie within one sector.
bool within_one_sector(std::size_t offset, std::size_t width);

// What a switch to `provider` writes in place of a line's slot found at `offset`: spaces where the
// slot would cross a sector (`lead` of them), then the provider's slot of `width` bytes. None when
// the provider is not valid UTF-8.
struct PaddedSlot {
  std::size_t lead = 0;
  std::size_t width = 0;
  std::string bytes;  // the lead spaces and the slot
};
std::optional<PaddedSlot> padded_slot(std::size_t offset, std::string_view provider);

// The line with `provider` in a slot of at least kSlotWidth bytes in place of the current value
// and its white space, spaces put before the value where the slot would cross a sector; none
// when the line has no slot. Only white space and the value change.
std::optional<std::string> padded_line(std::string_view line, std::string_view provider);

// Whether `bytes` are a compact JSON string of `provider` followed only by spaces.
bool is_slot_of(std::string_view bytes, std::string_view provider);

}  // namespace corvane
