// Option lookups over the whole argument list (position 0 is the program, 1 the command word).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace corvane {

class Arguments {
 public:
  explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {}
  Arguments(int argc, char** argv);

  std::size_t size() const { return args_.size(); }
  const std::string& operator[](std::size_t i) const { return args_[i]; }

  // The argument after the first one equal to `name`; "缺少参数 …" / "参数 … 缺少值" otherwise.
  Result<std::string> value(std::string_view name) const;
  // As `value`, but absence and a missing value both give none.
  std::optional<std::string> optional_value(std::string_view name) const;
  // On when any argument equals `name`, wherever it stands.
  bool flag(std::string_view name) const;
  // The optional value split on commas, pieces trimmed, blank pieces dropped, order and
  // duplicates kept.
  std::vector<std::string> list(std::string_view name) const;

 private:
  std::vector<std::string> args_;
};

std::vector<std::string> split_list(std::string_view value);

}  // namespace corvane
