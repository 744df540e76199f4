// The helper's pretty JSON: two-space indentation, only the required escapes, UTF-8 unescaped.
#pragma once

#include <string>

#include "reports.h"

namespace corvane {

// The document without a trailing newline. Invalid UTF-8 in strings becomes U+FFFD.
std::string pretty_json(const Json& value);

}  // namespace corvane
