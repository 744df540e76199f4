// The system's handlers for URLs and files (a browser for a web page, the disk-image window for an
// installer). Each call only asks the system to open; it never waits for the opened program.
#pragma once

#include <QString>
#include <QUrl>

namespace corvane::launcher {

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Opens the URL with the system's default handler; whether the system took the request.
  virtual bool openURL(const QUrl& url) = 0;
  // Opens the file with the application the system associates with it; whether it took the
  // request.
  virtual bool openFile(const QString& path) = 0;
};

}  // namespace corvane::launcher
