// Where the user keeps downloaded files: the folder that saved installers go to.
#pragma once

#include <QString>
#include <optional>

namespace corvane::launcher {

class DownloadsFolder {
 public:
  virtual ~DownloadsFolder() = default;

  // The user's Downloads folder as an absolute path (it may not exist yet); absent when the system
  // names none.
  [[nodiscard]] virtual std::optional<QString> path() const = 0;
};

}  // namespace corvane::launcher
