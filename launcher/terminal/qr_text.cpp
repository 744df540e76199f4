/*
 * Turns a QR code's modules into terminal text. Both drawing functions walk a square that includes
 * the quiet zone and ask darkAt for each module.
 */
#include "terminal/qr_text.h"

namespace corvane::launcher {
namespace {

// Whether the module at (x, y) of the code with its quiet zone is dark.
bool darkAt(const QRCode& code, int x, int y) {
  x -= kQuietZone;
  y -= kQuietZone;
  // The bounds come first so that isDark is not asked about the margin, which counts as light.
  return x >= 0 && y >= 0 && x < code.width && y < code.width && code.isDark(x, y);
}

}  // namespace

QString halfBlockText(const QRCode& code) {
  const int side = code.width + 2 * kQuietZone;
  QString text;
  // Width 21 gives side 29 and so 15 text lines; the last has no lower row, and its lower half
  // stays light.
  for (int y = 0; y < side; y += 2) {
    text += QStringLiteral("\x1b[30;47m");  // black on white
    for (int x = 0; x < side; ++x) {
      const bool top = darkAt(code, x, y);
      const bool bottom = y + 1 < side && darkAt(code, x, y + 1);
      if (top && bottom) {
        text += QChar(0x2588);  // █
      } else if (top) {
        text += QChar(0x2580);  // ▀
      } else if (bottom) {
        text += QChar(0x2584);  // ▄
      } else {
        text += QLatin1Char(' ');
      }
    }
    text += QStringLiteral("\x1b[0m\n");
  }
  return text;
}

QString plainText(const QRCode& code) {
  const int side = code.width + 2 * kQuietZone;
  QString text;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x)
      text += darkAt(code, x, y) ? QStringLiteral("##") : QStringLiteral("  ");
    text += QLatin1Char('\n');
  }
  return text;
}

}  // namespace corvane::launcher
