// QR codes as images: the core's modules (platform/qr_code.h) drawn for the window.
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

#include "platform/qr_code.h"

namespace corvane::launcher {

// Pixels per module of the code.
inline constexpr int kQRModulePixels = 8;
// Light modules around the code on each side (the quiet zone that scanners need).
inline constexpr int kQRQuietModules = 4;

// `code` black on white, each module kQRModulePixels square and the code surrounded by
// kQRQuietModules light modules, enlarged without smoothing. Absent when the image cannot be
// made.
[[nodiscard]] std::optional<QImage> qrCodeImage(const QRCode& code);

// The code for `bytes` (qrCode()) as that image. Absent when the bytes do not fit in a QR code
// or the image cannot be made.
[[nodiscard]] std::optional<QImage> qrCodeImage(const QByteArray& bytes);

}  // namespace corvane::launcher
