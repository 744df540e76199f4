// The amount typed into the recharge sheet.
#pragma once

#include <QString>
#include <optional>

namespace corvane::launcher {

// The amount in yuan when the whole text is a decimal number greater than 0: an optional sign,
// digits with an optional fraction (or a fraction alone), an optional exponent, nothing before
// or after (no spaces). Absent for anything else, including "inf", "nan", hexadecimal and
// numbers too large to be finite.
[[nodiscard]] std::optional<double> parseRechargeAmount(const QString& text);

}  // namespace corvane::launcher
