/*
 * Looks options up by scanning the argument list anew on each call, with no parsed state kept. The
 * optional and list lookups build on value(), while refuse_unknown checks the list against the
 * options a command declares.
 */
#include "args.h"

#include <algorithm>

#include "message.h"
#include "utf8.h"

namespace corvane {

Arguments::Arguments(int argc, char** argv) : args_(argv, argv + argc) {}

Result<std::string> Arguments::value(std::string_view name) const {
  const auto found = std::ranges::find(args_, name);
  if (found == args_.end()) return fail(message("缺少参数 {}", {name}));
  if (std::next(found) == args_.end()) return fail(message("参数 {} 缺少值", {name}));
  // The next argument is taken whatever it looks like, even when it is itself an option's name.
  return *std::next(found);
}

std::optional<std::string> Arguments::optional_value(std::string_view name) const {
  auto found = value(name);
  if (!found) return std::nullopt;
  return std::move(*found);
}

bool Arguments::flag(std::string_view name) const {
  return std::ranges::find(args_, name) != args_.end();
}

std::vector<std::string> Arguments::list(std::string_view name) const {
  const auto found = optional_value(name);
  return found ? split_list(*found) : std::vector<std::string>{};
}

Status Arguments::refuse_unknown(std::span<const OptionName> known) const {
  for (std::size_t i = 2; i < args_.size(); ++i) {
    const auto option = std::ranges::find(known, args_[i], &OptionName::name);
    if (option == known.end()) return fail(message("未知参数 {}", {args_[i]}));
    // Steps over the value so that it is not checked as an option. If the value is missing the
    // loop just ends, leaving that error to value().
    if (takes_value(option->kind)) ++i;
  }
  return {};
}

std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    // For "a, ,b," the pieces are "a", a blank, "b" and an empty tail, giving {"a", "b"}.
    const std::size_t comma = value.find(',', start);
    const std::string_view piece = trim_unicode_whitespace(value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

}  // namespace corvane
