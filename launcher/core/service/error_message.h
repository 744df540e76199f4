// The user-facing message of a service error body.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane::launcher {

// "detail" when it is a string, else "detail"."detail" when that is a string, else `fallback`
// (also for a body that is not a JSON object). The HTTP status plays no part. The service's own
// message comes as shownText.
[[nodiscard]] QString errorMessage(const QByteArray& body, const QString& fallback);

// The same message, absent where errorMessage gives its fallback.
[[nodiscard]] std::optional<QString> serviceDetail(const QByteArray& body);

}  // namespace corvane::launcher
