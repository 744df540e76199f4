#include "display_formats.h"

#include <array>
#include <cstdio>

namespace corvane::launcher {

QString fixedDecimals(double value, int decimals) {
  std::array<char, 400> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return QString::fromLatin1(text.data());
}

QString wholeMebibytes(qint64 bytes) {
  return QString::number(static_cast<long long>(bytes >> 20));
}

}  // namespace corvane::launcher
