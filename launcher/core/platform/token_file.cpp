#include "token_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane::launcher {
namespace {

constexpr mode_t kPrivateFolder = 0700;

// A file descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A temporary file beside the target, removed unless it was renamed onto the target.
class Temporary {
 public:
  explicit Temporary(const QByteArray& folder) : name_(folder + "/.credentials.json.XXXXXX") {
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);  // 0600
  }
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(name_.constData());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // Writes `bytes`, syncs, closes and renames onto `target`; whether all of it succeeded.
  bool commit(const QByteArray& bytes, const QByteArray& target) {
    if (fd_ < 0) return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.constData() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      written += n;
    }
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) return false;
    if (::rename(name_.constData(), target.constData()) != 0) return false;
    renamed_ = true;
    return true;
  }

 private:
  QByteArray name_;
  int fd_ = -1;
  bool renamed_ = false;
};

// The system's words for the last failed call.
QString systemError() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

// The folder, made private: created 0700 when missing; one that exists must be a real folder of
// this user, and is made 0700. Absent when it cannot be, with why in `failure`.
std::optional<QByteArray> privateFolder(const QString& path, QString& failure) {
  const QString folder = QFileInfo(path).absolutePath();
  QDir().mkpath(QFileInfo(folder).absolutePath());
  const QByteArray name = QFile::encodeName(folder);
  if (::mkdir(name.constData(), kPrivateFolder) != 0 && errno != EEXIST) {
    failure = folder + QStringLiteral("：") + systemError();
    return std::nullopt;
  }
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) {
    failure = folder + QStringLiteral("：") + systemError();
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) {
    failure = folder + QStringLiteral(" 不是文件夹（可能是符号链接）");
    return std::nullopt;
  }
  if (info.st_uid != ::geteuid()) {
    failure = folder + QStringLiteral(" 属于其他用户");
    return std::nullopt;
  }
  if ((info.st_mode & 07777) != kPrivateFolder && ::chmod(name.constData(), kPrivateFolder) != 0) {
    failure = folder + QStringLiteral(" 无法设为仅当前用户可用：") + systemError();
    return std::nullopt;
  }
  return name;
}

// Removes the temporaries a write that was killed left beside the file (each may hold secrets).
// Called under the folder's lock: every write makes and renames its temporary under it, so none
// found then belongs to a running write.
void removeStaleTemporaries(const QString& folder) {
  const QDir dir(folder);
  const QStringList names = dir.entryList({QStringLiteral(".credentials.json.??????")},
                                          QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names)
    ::unlink(QFile::encodeName(dir.filePath(name)).constData());
}

// The file's items; empty when it is missing, unreadable or not a JSON object.
QJsonObject readItems(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Runs `change` on the items under the folder's lock and writes the result (or removes the file
// when no item is left); why not when that failed, empty when it succeeded.
template <typename Change>
QString rewrite(const QString& path, Change change) {
  QString failure;
  const auto folder = privateFolder(path, failure);
  if (!folder) return failure;
  const QString folderName = QFile::decodeName(*folder);
  const Descriptor lock(::open(folder->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
    return folderName + QStringLiteral(" 无法加锁：") + systemError();
  removeStaleTemporaries(folderName);
  QJsonObject items = readItems(path);
  change(items);
  const QByteArray target = QFile::encodeName(path);
  bool done = false;
  if (items.isEmpty()) {
    done = ::unlink(target.constData()) == 0 || errno == ENOENT;
  } else {
    Temporary temporary(*folder);
    done = temporary.commit(QJsonDocument(items).toJson(QJsonDocument::Indented), target);
  }
  // The rename or the removal lasts only once the folder is synced.
  if (!done || ::fsync(lock.get()) != 0) return path + QStringLiteral("：") + systemError();
  return {};
}

}  // namespace

TokenFile::TokenFile(QString path) : path_(std::move(path)) {}

QString TokenFile::standardPath() {
  const auto environment = QProcessEnvironment::systemEnvironment();
  QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
  // Relative values are invalid by the XDG rules and are ignored.
  if (config.isEmpty() || !QDir::isAbsolutePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/Corvane/credentials.json");
}

std::optional<QString> TokenFile::read(const QString& service, const QString& account) const {
  const QJsonValue secret = readItems(path_).value(service).toObject().value(account);
  if (!secret.isString()) return std::nullopt;
  return secret.toString();
}

bool TokenFile::write(const QString& service, const QString& account, const QString& secret) {
  failure_ = rewrite(path_, [&](QJsonObject& items) {
    QJsonObject accounts = items.value(service).toObject();
    accounts.insert(account, secret);
    items.insert(service, accounts);
  });
  return failure_.isEmpty();
}

bool TokenFile::remove(const QString& service, const QString& account) {
  failure_.clear();
  if (!QFileInfo::exists(path_)) return true;
  failure_ = rewrite(path_, [&](QJsonObject& items) {
    QJsonObject accounts = items.value(service).toObject();
    accounts.remove(account);
    if (accounts.isEmpty()) {
      items.remove(service);
    } else {
      items.insert(service, accounts);
    }
  });
  return failure_.isEmpty();
}

}  // namespace corvane::launcher
