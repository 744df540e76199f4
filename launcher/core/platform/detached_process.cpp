#include "detached_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <system_error>
#include <vector>

namespace corvane::launcher {
namespace {

LauncherError describe(int error) {
  return {QStringLiteral("Corvane.Launch"), 2,
          QString::fromStdString(std::error_code(error, std::generic_category()).message())};
}

// A file descriptor closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reports `error` to the parent through the status pipe. Only async-signal-safe calls here.
[[noreturn]] void failChild(int statusPipe, int error) {
  [[maybe_unused]] const ssize_t written = ::write(statusPipe, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::optional<LauncherError> startDetachedProcess(const QString& program,
                                                  const QProcessEnvironment& environment,
                                                  const QStringList& arguments,
                                                  const QString& workingFolder) {
  // Everything the child needs is prepared before fork(): after it only async-signal-safe calls
  // are allowed, as other threads may hold locks.
  QByteArray path = QFile::encodeName(program);
  std::vector<QByteArray> variables;
  for (const QString& entry : environment.toStringList())
    variables.push_back(entry.toLocal8Bit());
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (QByteArray& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<QByteArray> argumentBytes;
  for (const QString& argument : arguments)
    argumentBytes.push_back(argument.toLocal8Bit());
  std::vector<char*> argv{path.data()};
  for (QByteArray& argument : argumentBytes)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const QByteArray folder = QFile::encodeName(workingFolder);

  const Descriptor devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (devNull.get() < 0) return describe(errno);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return describe(errno);
  Descriptor statusRead(fds[0]);
  Descriptor statusWrite(fds[1]);

  // Two forks: the middle process exits at once, so the program is adopted by init and the
  // launcher never has to wait for it.
  const pid_t middle = ::fork();
  if (middle < 0) return describe(errno);
  if (middle == 0) {
    const pid_t child = ::fork();
    if (child < 0) failChild(statusWrite.get(), errno);
    if (child > 0) ::_exit(0);
    ::setsid();
    if (::dup2(devNull.get(), STDOUT_FILENO) < 0 || ::dup2(devNull.get(), STDERR_FILENO) < 0)
      failChild(statusWrite.get(), errno);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
      sigaction(signal, &defaults, nullptr);
    if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) failChild(statusWrite.get(), errno);
    ::execve(path.constData(), argv.data(), envp.data());
    failChild(statusWrite.get(), errno);
  }

  statusWrite.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec (close-on-exec); an errno arrives when anything failed.
  int childError = 0;
  ssize_t received = 0;
  do {
    received = ::read(statusRead.get(), &childError, sizeof childError);
  } while (received < 0 && errno == EINTR);
  if (received == static_cast<ssize_t>(sizeof childError)) return describe(childError);
  return std::nullopt;
}

}  // namespace corvane::launcher
