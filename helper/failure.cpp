/*
 * Turns system errors into failures, adds context around them, masks secrets and renders the chain
 * as text. Wrapping pushes the old message to the front of the causes, which is why printing them
 * in index order runs from the outermost to the innermost.
 */
#include "failure.h"

#include <cerrno>
#include <cstring>

namespace corvane {

Failure Failure::system(int error_number) {
  Failure failure(std::string(std::strerror(error_number)) + " (os error " +
                  std::to_string(error_number) + ")");
  failure.errno_ = error_number;
  return failure;
}

Failure Failure::system(const std::error_code& error) {
  // Only values of these two categories are treated as errno numbers; an error of another category
  // keeps just its message.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return system(error.value());
  }
  return Failure(error.message());
}

Failure Failure::last_system_error() {
  return system(errno);
}

Failure Failure::wrapped(std::string message) const& {
  return Failure(*this).wrapped(std::move(message));
}

Failure Failure::wrapped(std::string message) && {
  // The new failure starts with error number 0, so system_error() answers only for the unwrapped
  // one. Wrapping "b" with cause "c" in "a" gives "a" with causes "b", "c".
  Failure outer(std::move(message));
  outer.causes_.reserve(causes_.size() + 1);
  outer.causes_.push_back(std::move(message_));
  for (auto& cause : causes_)
    outer.causes_.push_back(std::move(cause));
  return outer;
}

namespace {

void redact(std::string& text, std::string_view secret) {
  // The search resumes after the three asterisks just written, so a secret such as "*" is not
  // found again in its own replacement.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

// Lines after the first of a multi-line cause get the same indentation as the cause itself.
void append_indented(std::string& out, const std::string& text, std::size_t indent) {
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent, ' ');
  }
}

}  // namespace

Failure Failure::redacted(std::string_view secret) const {
  Failure copy(*this);
  // An empty text is found at every position, so the replacement loop would never end.
  if (secret.empty()) return copy;
  redact(copy.message_, secret);
  for (auto& cause : copy.causes_)
    redact(cause, secret);
  return copy;
}

std::string Failure::text() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) {
    out += "\n    ";
    append_indented(out, causes_.front(), 4);
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    const std::string index = std::to_string(i);
    out.push_back('\n');
    // The index is right-aligned to five columns; with ": " the text starts at column seven, the
    // indent its further lines get.
    out.append(index.size() < 5 ? 5 - index.size() : 0, ' ');
    out.append(index);
    out.append(": ");
    append_indented(out, causes_[i], 7);
  }
  return out;
}

}  // namespace corvane
