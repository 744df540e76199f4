/*
 * Answers questions about a process by reading its /proc entries afresh on each call, with nothing
 * cached. Files go through readProcFile and links through readLink; the functions built on them
 * cut out a field, a list or a path and pass a failed read on as an empty or absent value. Since
 * an id may pass to another process between two reads, a caller that needs to stay with one
 * process takes a ListedProcess from listProcess and checks it later with stillRunning.
 */
#include "process_table_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <climits>
#include <memory>

namespace corvane::launcher {
namespace {

// The whole content of a small /proc file; empty when it cannot be read.
QByteArray readProcFile(const QByteArray& path) {
  QByteArray content;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An error ends the loop just as the end of the file does, so whatever was read before it is
    // still returned.
    if (n <= 0) break;
    content.append(buffer.data(), n);
  }
  ::close(fd);
  return content;
}

QString readLink(const QByteArray& path) {
  std::array<char, PATH_MAX> buffer;
  const ssize_t n = ::readlink(path.constData(), buffer.data(), buffer.size());
  // readlink cuts a long target without reporting it, so a result that fills the buffer may be
  // incomplete and is dropped.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  return QFile::decodeName(QByteArray(buffer.data(), n));
}

QByteArray procPath(pid_t pid, const char* entry) {
  return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// Numeric field `number` (counted from 1) of /proc/<pid>/stat; from field 3 on.
std::optional<quint64> statField(pid_t pid, int number) {
  const QByteArray stat = readProcFile(procPath(pid, "stat"));
  // The command name in parentheses may hold spaces; the fields after it start at field 3.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0 || number < 3) return std::nullopt;
  // Skips the bracket and the space after it: "7 (a b) S 1" leaves "S 1", so field 4 is at index 1
  // and reads 1.
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  const int index = number - 3;
  if (fields.size() <= index) return std::nullopt;
  bool ok = false;
  const quint64 value = fields[index].toULongLong(&ok);
  return ok ? std::optional(value) : std::nullopt;
}

}  // namespace

std::vector<pid_t> processIDs() {
  std::vector<pid_t> pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    bool numeric = false;
    const pid_t pid = QByteArray(entry->d_name).toInt(&numeric);
    if (numeric && pid > 0) pids.push_back(pid);
  }
  return pids;
}

std::optional<ListedProcess> listProcess(pid_t pid) {
  auto handle = ProcessHandle::open(pid);
  // Where pidfds work, a missing handle means the process could not be held, so it is not listed;
  // without pidfds the record goes on with an empty handle.
  if (!handle && ProcessHandle::pidfdsSupported()) return std::nullopt;
  const auto started = processStartTime(pid);
  if (!started) return std::nullopt;
  return ListedProcess{pid, *started, std::move(handle)};
}

std::optional<quint64> processStartTime(pid_t pid) {
  return statField(pid, 22);
}

std::optional<pid_t> processParent(pid_t pid) {
  const auto parent = statField(pid, 4);
  return parent ? std::optional(static_cast<pid_t>(*parent)) : std::nullopt;
}

std::optional<uid_t> processUser(pid_t pid) {
  const QByteArray status = readProcFile(procPath(pid, "status"));
  for (const QByteArray& line : status.split('\n')) {
    if (!line.startsWith("Uid:")) continue;
    // The ids are separated by tabs, which simplified() turns into single spaces for the split.
    const QList<QByteArray> ids = line.sliced(4).simplified().split(' ');
    bool ok = false;
    const uint user = ids.value(0).toUInt(&ok);
    return ok ? std::optional(static_cast<uid_t>(user)) : std::nullopt;
  }
  return std::nullopt;
}

bool stillRunning(const ListedProcess& process) {
  // A process that has gone gives an absent start time, which equals no recorded one, so the
  // answer is false.
  return processStartTime(process.pid) == process.startTime;
}

QString processExecutable(pid_t pid) {
  QString exe = readLink(procPath(pid, "exe"));
  // The kernel adds this suffix of 10 characters once the program's file has been unlinked;
  // without the cut, the path would no longer match the program's own.
  if (exe.endsWith(QStringLiteral(" (deleted)"))) exe.chop(10);
  return exe.isEmpty() ? exe : normalisedPath(exe);
}

QStringList processArguments(pid_t pid) {
  QByteArray cmdline = readProcFile(procPath(pid, "cmdline"));
  // Each argument ends in NUL, so "a\0b\0" would split into a, b and an extra empty string. Only
  // one NUL is cut, which keeps an argument that is itself empty.
  if (cmdline.endsWith('\0')) cmdline.chop(1);
  QStringList arguments;
  if (cmdline.isEmpty()) return arguments;
  for (const QByteArray& argument : cmdline.split('\0'))
    arguments.append(QFile::decodeName(argument));
  return arguments;
}

QString processWorkingFolder(pid_t pid) {
  return readLink(procPath(pid, "cwd"));
}

QByteArray processEnvironment(pid_t pid) {
  return readProcFile(procPath(pid, "environ"));
}

QString absoluteArgumentPath(pid_t pid, const QString& path) {
  if (path.isEmpty()) return {};
  if (path.startsWith(u'/')) return path;
  if (!path.contains(u'/')) return {};  // a bare name found through PATH
  const QString cwd = readLink(procPath(pid, "cwd"));
  if (cwd.isEmpty()) return {};
  return cwd + u'/' + path;
}

QString normalisedArgumentPath(pid_t pid, const QString& path) {
  const QString absolute = absoluteArgumentPath(pid, path);
  return absolute.isEmpty() ? absolute : normalisedPath(absolute);
}

}  // namespace corvane::launcher
