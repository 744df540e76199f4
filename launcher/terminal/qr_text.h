// A QR code drawn in a terminal, with a light quiet zone around it so that a phone finds it on a
// dark or a light background alike.
#pragma once

#include <QString>

#include "platform/qr_code.h"

namespace corvane::launcher {

// Light margin around the code, in modules (the standard asks for four).
inline constexpr int kQuietZone = 4;

// Two modules to a character cell with Unicode half blocks, drawn black on white with ANSI
// colours: one line of text per two rows of modules. Each line ends with the colours reset.
[[nodiscard]] QString halfBlockText(const QRCode& code);
// For terminals that draw nothing but plain characters (TERM=dumb): "##" for a dark module, two
// spaces for a light one, one line per row.
[[nodiscard]] QString plainText(const QRCode& code);

}  // namespace corvane::launcher
