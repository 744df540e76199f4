/*
 * Decodes the whole output first, then takes the leading id from each line that passes two plain
 * substring tests; a line without a readable id is skipped and the rest still count.
 */
#include "platform/ps_output.h"

#include <QStringDecoder>
#include <algorithm>
#include <limits>
#include <optional>

namespace corvane::launcher {
namespace {

// A decimal 32-bit integer with an optional sign, nothing else.
std::optional<qint32> parseInt32(QStringView text) {
  qsizetype i = 0;
  const bool negative = text.startsWith(u'-');
  if (negative || text.startsWith(u'+')) i = 1;
  if (i == text.size()) return std::nullopt;
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    // Lets 2147483648 through, since it is valid after a minus sign; the range check below the
    // loop refuses it as a positive. Stopping here also keeps a long run of digits from
    // overflowing the 64-bit value.
    if (value > qint64(std::numeric_limits<qint32>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
    return std::nullopt;
  return static_cast<qint32>(value);
}

QStringView trimSpacesAndTabs(QStringView text) {
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (!text.isEmpty() && blank(text.front()))
    text = text.sliced(1);
  while (!text.isEmpty() && blank(text.back()))
    text.chop(1);
  return text;
}

}  // namespace

std::vector<qint32> appServerPIDsFromPsOutput(QByteArrayView output,
                                              const QStringList& executables) {
  QStringDecoder decoder(QStringConverter::Utf8);
  QString text = decoder(output);
  if (decoder.hasError()) text.clear();

  std::vector<qint32> pids;
  for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
    if (!line.contains(QStringLiteral("app-server"))) continue;
    const bool ofCandidate = std::ranges::any_of(
        executables, [&](const QString& executable) { return line.contains(executable); });
    if (!ofCandidate) continue;
    // Ids may be padded on the left, so blanks are dropped to make the id the first piece: "  412
    // /opt/x app-server" gives "412".
    const auto pieces = trimSpacesAndTabs(line).split(u' ', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) continue;
    if (const auto pid = parseInt32(pieces.first())) pids.push_back(*pid);
  }
  return pids;
}

}  // namespace corvane::launcher
