/*
 * Copies the pattern from left to right in one pass, so a "{}" inside an inserted argument is not
 * taken as a place.
 */
#include "message.h"

namespace corvane {

std::string message(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto next = args.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t place = pattern.find("{}", pos);
    if (place == std::string_view::npos || next == args.end()) break;
    out.append(pattern.substr(pos, place - pos));
    out.append(*next++);
    pos = place + 2;
  }
  // The unfilled rest: "{} of {}" with the single argument "3" gives "3 of {}".
  out.append(pattern.substr(pos));
  return out;
}

}  // namespace corvane
