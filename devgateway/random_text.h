// Unguessable identifiers for session tokens, gateway keys and payment codes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::devgateway {

// `prefix` followed by 2 × `bytes` lower-case hexadecimal digits from the system's CSPRNG.
std::string random_hex(std::string_view prefix, std::size_t bytes);

}  // namespace corvane::devgateway
