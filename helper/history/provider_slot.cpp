#include "history/provider_slot.h"

#include <nlohmann/json.hpp>

#include "utf8.h"

namespace corvane {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::size_t json_string_end(std::string_view text, std::size_t open) {
  for (std::size_t from = open + 1;;) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string_view::npos) return quote;
    // Escaped when an odd number of backslashes stands right before it.
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\')
      ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
}

namespace {

// A walk over JSON text that finds where tokens start and end without building any value.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  std::size_t position() const { return at_; }
  void skip_space() {
    while (at_ < text_.size() && is_space(text_[at_]))
      ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  // A string token from its opening quote; gives its bytes, quotes included, and whether it
  // holds an escape.
  std::optional<std::string_view> string(bool& escaped) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    const std::size_t start = at_;
    const std::size_t end = json_string_end(text_, start);
    if (end == std::string_view::npos) {
      at_ = text_.size();
      return std::nullopt;
    }
    at_ = end + 1;
    const std::string_view token = text_.substr(start, at_ - start);
    escaped = token.find('\\') != std::string_view::npos;
    return token;
  }
  // Any value, skipped.
  bool value() {
    skip_space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      bool escaped = false;
      return string(escaped).has_value();
    }
    if (c == '{' || c == '[') {
      // Strings are skipped whole, so brackets inside them do not count.
      int depth = 0;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        if (d == '"') {
          bool escaped = false;
          if (!string(escaped)) return false;
          continue;
        }
        ++at_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return true;
      }
      return false;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && !is_space(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
           text_[at_] != ']')
      ++at_;
    return at_ > start;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Walks the members of the object whose '{' comes next, calling `member(key, scan)` with the scan
// at the member's value; the callback consumes the value and answers whether to go on. Fails
// (none) on malformed text or an escaped key.
template <typename Member>
bool members(Scan& scan, Member&& member) {
  if (!scan.take('{')) return false;
  if (scan.take('}')) return true;
  for (;;) {
    bool escaped = false;
    const auto key = scan.string(escaped);
    if (!key || escaped || !scan.take(':')) return false;
    if (!member(*key, scan)) return false;
    if (scan.take(',')) continue;
    return scan.take('}');
  }
}

}  // namespace

std::optional<ProviderSlot> find_provider_slot(std::string_view line) {
  Scan scan(line);
  std::optional<ProviderSlot> slot;
  int payloads = 0;
  int providers = 0;
  const bool whole = members(scan, [&](std::string_view key, Scan& top) {
    if (key != "\"payload\"" || !top.peek('{')) {
      if (key == "\"payload\"") ++payloads;
      return top.value();
    }
    ++payloads;
    return members(top, [&](std::string_view inner, Scan& at) {
      if (inner != "\"model_provider\"") return at.value();
      ++providers;
      if (!at.peek('"')) return at.value();
      const std::size_t offset = at.position();
      bool escaped = false;
      const auto value = at.string(escaped);
      if (!value) return false;
      at.skip_space();
      slot = ProviderSlot{offset, value->size(), at.position() - offset};
      return true;
    });
  });
  scan.skip_space();
  if (!whole || scan.position() != line.size() || payloads != 1 || providers != 1) return {};
  return slot;
}

std::optional<std::string> slot_bytes(std::string_view provider, std::size_t width) {
  if (!is_valid_utf8(provider)) return std::nullopt;
  std::string bytes = nlohmann::json(std::string(provider)).dump();
  if (bytes.size() > width) return std::nullopt;
  bytes.append(width - bytes.size(), ' ');
  return bytes;
}

bool within_one_sector(std::size_t offset, std::size_t width) {
  return width > 0 && offset / kSectorBytes == (offset + width - 1) / kSectorBytes;
}

std::optional<PaddedSlot> padded_slot(std::size_t offset, std::string_view provider) {
  if (!is_valid_utf8(provider)) return std::nullopt;
  const std::size_t quoted = nlohmann::json(std::string(provider)).dump().size();
  const std::size_t width = std::max(kSlotWidth, quoted);
  std::size_t lead = 0;
  if (width <= kSectorBytes && !within_one_sector(offset, width))
    lead = kSectorBytes - offset % kSectorBytes;
  return PaddedSlot{lead, width, std::string(lead, ' ') + *slot_bytes(provider, width)};
}

std::optional<std::string> padded_line(std::string_view line, std::string_view provider) {
  const auto slot = find_provider_slot(line);
  if (!slot) return std::nullopt;
  const auto padded = padded_slot(slot->offset, provider);
  if (!padded) return std::nullopt;
  std::string out;
  out.reserve(line.size() + padded->bytes.size());
  out.append(line.substr(0, slot->offset));
  out.append(padded->bytes);
  out.append(line.substr(slot->offset + slot->width));
  return out;
}

bool is_slot_of(std::string_view bytes, std::string_view provider) {
  const auto quoted = slot_bytes(provider, bytes.size());
  return quoted && *quoted == bytes;
}

}  // namespace corvane
