// Failures of the helper are values: a message and the chain of causes beneath it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane {

class Failure {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}

  // A system error as the operating system describes it: "<description> (os error N)".
  static Failure system(int error_number);
  static Failure system(const std::error_code& error);
  // The calling thread's errno, read at once.
  static Failure last_system_error();

  // This failure becomes the first cause of a new failure with `message`.
  [[nodiscard]] Failure wrapped(std::string message) const&;
  [[nodiscard]] Failure wrapped(std::string message) &&;

  // The same failure with every occurrence of `secret` in its texts replaced by "***".
  [[nodiscard]] Failure redacted(std::string_view secret) const;

  const std::string& message() const { return message_; }
  // Outermost cause first.
  const std::vector<std::string>& causes() const { return causes_; }
  // The error number when this failure is a bare system error, else 0.
  int system_error() const { return errno_; }

  // The text printed after "Error: ": the message, then the "Caused by:" section.
  std::string text() const;

  friend bool operator==(const Failure&, const Failure&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  int errno_ = 0;
};

template <typename T>
using Result = std::expected<T, Failure>;

using Status = std::expected<void, Failure>;

inline std::unexpected<Failure> fail(std::string message) {
  return std::unexpected(Failure(std::move(message)));
}

inline std::unexpected<Failure> fail(Failure failure) {
  return std::unexpected(std::move(failure));
}

inline std::unexpected<Failure> fail_system(int error_number) {
  return std::unexpected(Failure::system(error_number));
}

}  // namespace corvane

// Evaluates a Result or Status; when it failed, the enclosing function (which returns a Result or
// Status itself) returns its failure unchanged.
#define CORVANE_TRY(...)                                       \
  do {                                                         \
    if (auto corvane_try_ = (__VA_ARGS__); !corvane_try_)      \
      return ::corvane::fail(std::move(corvane_try_).error()); \
  } while (false)

// Declares `name` as the Result of the expression; when it failed, the enclosing function returns
// its failure unchanged. `name` then holds the value (`*name`, `name->…`).
#define CORVANE_TRY_LET(name, ...) \
  auto name = (__VA_ARGS__);       \
  if (!name) return ::corvane::fail(std::move(name).error())
