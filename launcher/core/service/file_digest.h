// SHA-256 digests of installers, written as 64 lower-case hexadecimal digits.
#pragma once

#include <QString>
#include <expected>
#include <optional>
#include <stop_token>

#include "base/launcher_error.h"

namespace corvane::launcher {

// Bytes read at a time while hashing a file (1 MiB).
inline constexpr qint64 kDigestChunkBytes = 1 << 20;

// Whether the digest, in lower case, is exactly 64 characters of 0-9 and a-f.
[[nodiscard]] bool isValidSHA256(const QString& digest);

// The digest in lower case when it is valid; absent otherwise (a missing one included).
[[nodiscard]] std::optional<QString> expectedSHA256(const std::optional<QString>& digest);

// The SHA-256 of the regular file at `path`, read in chunks of kDigestChunkBytes. The error
// ("Corvane.Files") says in the system's words why the file could not be opened or read, or is
// "stopped" when `stop` was requested before the end.
[[nodiscard]] std::expected<QString, LauncherError> sha256(const QString& path,
                                                           std::stop_token stop = {});

}  // namespace corvane::launcher
