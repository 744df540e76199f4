// Fills the "{}" places of a message pattern in order (GCC 12 has no <format>).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane {

// Each "{}" takes the next argument; surplus places stay as they are, surplus arguments are unused.
std::string message(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace corvane
