/*
 * Copies text one code point at a time, leaving out those whose Unicode category could disturb the
 * display.
 */
#include "shown_text.h"

#include <QChar>

namespace corvane::launcher {

QString shownText(QStringView text) {
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t code = text[i].unicode();
    qsizetype length = 1;
    // Characters outside the Basic Multilingual Plane (tag characters are Cf) count as one.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(text[i], text[i + 1]);
      length = 2;
    }
    switch (QChar::category(code)) {
      case QChar::Other_Control:
      case QChar::Other_Format:
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph:
        break;
      default:
        shown.append(text.sliced(i, length));
    }
    // The loop itself steps one unit; a surrogate pair adds one more, so its low half is not
    // visited again alone.
    i += length - 1;
  }
  return shown;
}

}  // namespace corvane::launcher
