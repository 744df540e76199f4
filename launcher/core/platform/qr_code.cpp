#include "qr_code.h"

#include <qrencode.h>

#include <memory>

namespace corvane::launcher {
namespace {

struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QRCode> qrCode(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  // encodeData takes the bytes as they are (8-bit mode), NUL bytes included.
  const std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
      static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
      QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;

  QRCode modules{code->width, QByteArray(qsizetype(code->width) * code->width, '\0')};
  for (qsizetype i = 0; i < modules.dark.size(); ++i) {
    // Bit 0 of each module byte: dark.
    if (code->data[i] & 1) modules.dark[i] = 1;
  }
  return modules;
}

}  // namespace corvane::launcher
