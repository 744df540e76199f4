/*
 * Draws a QR code at one pixel per module, then enlarges it.
 */
#include "app/qr_image.h"

namespace corvane::launcher {

std::optional<QImage> qrCodeImage(const QRCode& code) {
  if (code.width <= 0) return std::nullopt;
  // A 21-module code gives 21 + 2 * 4 = 29 modules, so 29 * 8 = 232 pixels a side.
  const int modules = code.width + 2 * kQRQuietModules;
  QImage small(modules, modules, QImage::Format_Grayscale8);
  if (small.isNull()) return std::nullopt;
  // New image memory is uninitialised; this white also forms the quiet zone.
  small.fill(255);
  for (int y = 0; y < code.width; ++y) {
    uchar* line = small.scanLine(y + kQRQuietModules);
    for (int x = 0; x < code.width; ++x) {
      if (code.isDark(x, y)) line[x + kQRQuietModules] = 0;
    }
  }
  QImage scaled = small.scaled(modules * kQRModulePixels, modules * kQRModulePixels,
                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (scaled.isNull()) return std::nullopt;
  return scaled;
}

std::optional<QImage> qrCodeImage(const QByteArray& bytes) {
  const std::optional<QRCode> code = qrCode(bytes);
  if (!code) return std::nullopt;
  return qrCodeImage(*code);
}

}  // namespace corvane::launcher
