/*
 * Encodes bytes with libqrencode, draws the symbol at one pixel per module on a white canvas that
 * includes the margin, then enlarges it by a whole factor.
 */
#include "qr_image.h"

#include <qrencode.h>

#include <memory>

namespace corvane::launcher {
namespace {

struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QImage> qrCodeImage(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  // encodeData takes the bytes as they are (8-bit mode), NUL bytes included.
  const std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
      static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
      QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;

  // A 21-module symbol gives 29 modules, so 232 pixels a side after scaling.
  const int modules = code->width + 2 * kQRQuietModules;
  QImage small(modules, modules, QImage::Format_Grayscale8);
  if (small.isNull()) return std::nullopt;
  small.fill(255);
  for (int y = 0; y < code->width; ++y) {
    // Image rows may be padded, so each is fetched by scanLine, whereas the symbol's data is
    // packed at `width` bytes per row.
    uchar* line = small.scanLine(y + kQRQuietModules);
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each module byte: dark.
      if (code->data[y * code->width + x] & 1) line[x + kQRQuietModules] = 0;
    }
  }
  QImage scaled = small.scaled(modules * kQRModulePixels, modules * kQRModulePixels,
                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (scaled.isNull()) return std::nullopt;
  return scaled;
}

}  // namespace corvane::launcher
