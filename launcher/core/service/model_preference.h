// Which of the gateway's models the launcher offers Codex and prefers.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane::launcher {

// "gpt-…", but not "gpt-image-…" and not "codex-auto-review".
[[nodiscard]] bool isTextModel(const QString& id);

// The preferred text model of `ids`: the lowest rank of the launcher's preference order, unranked
// ids after all ranked ones, ties broken by code-point order. Absent when there is no text model.
[[nodiscard]] std::optional<QString> preferredModel(const QStringList& ids);

}  // namespace corvane::launcher
