// QR codes as a grid of modules, through libqrencode; the window draws them (app/qr_image.h).
#pragma once

#include <QByteArray>
#include <optional>

namespace corvane::launcher {

// A square QR code: `width` modules a side, row by row in `dark`, one byte per module, 1 for dark
// and 0 for light. No quiet zone.
struct QRCode {
  int width = 0;
  QByteArray dark;

  [[nodiscard]] bool isDark(int x, int y) const { return dark[y * width + x] != 0; }
  friend bool operator==(const QRCode&, const QRCode&) = default;
};

// The code for `bytes` (8-bit mode, error correction level M, the smallest version that holds
// them). Absent when the bytes are empty or do not fit in a QR code.
[[nodiscard]] std::optional<QRCode> qrCode(const QByteArray& bytes);

}  // namespace corvane::launcher
