/*
 * Turns numbers into display text; amounts and download sizes share one printf-based helper.
 */
#include "display_formats.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace corvane::launcher {

QString fixedDecimals(double value, int decimals) {
  // The largest double has 309 digits before the point, so the few decimals used here fit.
  // snprintf would cut off a longer result, not overrun.
  std::array<char, 400> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return QString::fromLatin1(text.data());
}

QString wholeMebibytes(qint64 bytes) {
  return QString::number(static_cast<long long>(bytes >> 20));
}

QString downloadProgress(qint64 received, qint64 expected) {
  constexpr double kMebibyte = 1024.0 * 1024.0;
  const auto megabytes = [&](qint64 bytes) {
    return fixedDecimals(static_cast<double>(std::max<qint64>(bytes, 0)) / kMebibyte, 1) +
           QStringLiteral(" MB");
  };
  QString text = QStringLiteral("已下载 ") + megabytes(received);
  if (expected <= 0) return text;
  // Multiplied before dividing, since 5 / 8 is 0 in integers: 5 of 8 bytes gives 500 / 8 = 62.
  const qint64 percent = std::clamp<qint64>(std::max<qint64>(received, 0) * 100 / expected, 0, 100);
  return text + QStringLiteral(" / ") + megabytes(expected) + QStringLiteral("（") +
         QString::number(percent) + QStringLiteral("%）");
}

}  // namespace corvane::launcher
