// Texts shown inside failure messages, in a form that makes invisible characters visible.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The text in double quotes; `"` and `\` get a backslash; tab, CR, LF and NUL become \t \r \n \0;
// other characters that print nothing (controls, format and separator characters, private use,
// noncharacters) become \u{hex}. Everything else stays, Chinese text included. A byte that is not
// part of valid UTF-8 becomes \x{hex}.
std::string debug_text(std::string_view text);

}  // namespace corvane
