#include "recharge_amount.h"

#include <QRegularExpression>
#include <cmath>

namespace corvane::launcher {

std::optional<double> parseRechargeAmount(const QString& text) {
  // Anchored at both ends of the text: "$" alone would also match before a final line break.
  static const QRegularExpression decimal(QRegularExpression::anchoredPattern(
      QStringLiteral("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?")));
  if (!decimal.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double amount = text.toDouble(&ok);
  if (!ok || !std::isfinite(amount) || amount <= 0) return std::nullopt;
  return amount;
}

}  // namespace corvane::launcher
