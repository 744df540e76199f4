#include "terminal/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>

namespace corvane::launcher {
namespace {

// Echo off on the terminal while it lives.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// One line from `fd` without its line ending; absent at the end before any byte or on a signal.
std::optional<QByteArray> readLine(int fd) {
  QByteArray line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) return std::nullopt;  // Ctrl-C
    if (n <= 0) return line.isEmpty() ? std::nullopt : std::optional(line);
    if (c == '\n') break;
    line.append(c);
  }
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

}  // namespace

std::optional<QString> promptLine(const QString& prompt, bool echo) {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  std::fputs(qUtf8Printable(prompt), stderr);
  std::fflush(stderr);
  std::optional<QByteArray> line;
  if (echo) {
    line = readLine(STDIN_FILENO);
  } else {
    const EchoOff quiet(STDIN_FILENO);
    line = readLine(STDIN_FILENO);
    std::fputs("\n", stderr);  // the Enter that was not echoed
  }
  if (!line) return std::nullopt;
  return QString::fromUtf8(*line);
}

std::optional<QString> firstLineOfInput() {
  auto line = readLine(STDIN_FILENO);
  if (!line || line->isEmpty()) return std::nullopt;
  return QString::fromUtf8(*line);
}

}  // namespace corvane::launcher
