// The part of an http(s) URL between the scheme and the path, as the host rules read it.
#pragma once

#include <optional>
#include <string_view>

namespace corvane {

// After a lower-case "https://" or "http://", up to the first "/", "?" or "#"; none for other
// schemes.
inline std::optional<std::string_view> url_authority(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace corvane
