// Reading the phone number and the password: from the terminal (the password without echo) or,
// for scripts, the password as the first line of standard input.
#pragma once

#include <QString>
#include <optional>

namespace corvane::launcher {

// Shows `prompt` on standard error and reads one line from the terminal on standard input, with
// or without echo; absent when standard input is no terminal, at its end, or on Ctrl-C. The
// terminal's settings are put back whatever happens.
[[nodiscard]] std::optional<QString> promptLine(const QString& prompt, bool echo);
// The first line of standard input without its line ending; absent when it is empty.
[[nodiscard]] std::optional<QString> firstLineOfInput();

}  // namespace corvane::launcher
