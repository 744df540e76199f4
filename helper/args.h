// Option lookups over the whole argument list (position 0 is the program, 1 the command word).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace corvane {

enum class OptionKind {
  kRequired,  // `value`: its failures stop the run
  kOptional,  // `optional_value`
  kFlag,      // `flag`
  kList,      // `list`
};

// What a command accepts: an option's name and how it is looked up.
struct OptionName {
  std::string_view name;
  OptionKind kind;
};

// Whether an option of this kind is followed by a value.
constexpr bool takes_value(OptionKind kind) {
  return kind != OptionKind::kFlag;
}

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

  // "未知参数 …" for the first argument after the command word that is neither one of `known`
  // nor the value that follows one of them.
  Status refuse_unknown(std::span<const OptionName> known) const;

 private:
  std::vector<std::string> args_;
};

std::vector<std::string> split_list(std::string_view value);

}  // namespace corvane
