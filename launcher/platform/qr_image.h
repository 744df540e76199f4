// QR codes as images, through libqrencode.
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace corvane::launcher {

// Pixels per module of the code.
inline constexpr int kQRModulePixels = 8;
// Light modules around the code on each side (the quiet zone that scanners need).
inline constexpr int kQRQuietModules = 4;

// The code for `bytes` (8-bit mode, error correction level M, the smallest version that holds
// them), black on white, each module kQRModulePixels square and the code surrounded by
// kQRQuietModules light modules, enlarged without smoothing. Absent when the bytes do not fit in
// a QR code or the image cannot be made.
[[nodiscard]] std::optional<QImage> qrCodeImage(const QByteArray& bytes);

}  // namespace corvane::launcher
