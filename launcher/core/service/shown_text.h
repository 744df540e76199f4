// Text from the service as the window shows it, and as file names made from it.
#pragma once

#include <QString>
#include <QStringView>

namespace corvane::launcher {

// `text` without control characters (Unicode category Cc), format characters (Cf: bidirectional
// overrides and isolates, zero-width characters, …) and line and paragraph separators (Zl, Zp):
// shown text cannot break its line, reorder what follows it or hide characters. Everything else,
// unpaired surrogates included, is kept as it is.
[[nodiscard]] QString shownText(QStringView text);

}  // namespace corvane::launcher
