/*
 * Walks a path from the root down and returns the first entry whose owner or mode lets someone
 * besides the given user and root alter it. entryOthersCanChange makes that walk over the cleaned
 * path and, when links lead elsewhere, again over the resolved one. Each entry is judged by
 * othersCanChange, which consults groupHasOnlyUserAndRoot only when the group write bit is set. A
 * group or member that cannot be looked up counts against the entry.
 */
#include "writable_by_others.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <vector>

namespace corvane::launcher {
namespace {

bool userOrRoot(uid_t owner, uid_t user) {
  return owner == user || owner == 0;
}

std::optional<uid_t> uidOfName(const char* name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->pw_uid;
}

// The entries from the root down to `path` (absolute and clean): "/", "/a", "/a/b".
std::vector<QString> chain(const QString& path) {
  std::vector<QString> entries{QStringLiteral("/")};
  QString prefix;
  for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
    prefix += u'/' + name;
    entries.push_back(prefix);
  }
  return entries;
}

// The first entry of `path`'s chain that others can change, examined without following links.
std::optional<QString> firstChangeable(const QString& path, uid_t user) {
  const std::vector<QString> entries = chain(path);
  // All entries are examined before any is judged, because a folder's verdict needs the owner of
  // the entry below it.
  std::vector<struct stat> stats(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (::lstat(QFile::encodeName(entries[i]).constData(), &stats[i]) != 0) return entries[i];
  }
  const auto groupIsTrusted = [user](gid_t group) { return groupHasOnlyUserAndRoot(group, user); };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const struct stat& entry = stats[i];
    // For "/tmp/x", "/tmp" is judged with the owner of "/tmp/x"; the last entry has no child, so
    // the sticky bit never excuses it.
    const std::optional<uid_t> child =
        i + 1 < entries.size() ? std::optional<uid_t>(stats[i + 1].st_uid) : std::nullopt;
    if (othersCanChange({entry.st_uid, entry.st_gid, entry.st_mode}, user, child, groupIsTrusted))
      return entries[i];
  }
  return std::nullopt;
}

}  // namespace

bool othersCanChange(const EntryAccess& entry, uid_t user, std::optional<uid_t> childOwner,
                     const std::function<bool(gid_t)>& groupIsTrusted) {
  if (!userOrRoot(entry.owner, user)) return true;
  // Linux reports links as 0777, so without this return each link would count as writable by all.
  if (S_ISLNK(entry.mode)) return false;
  const bool groupWrites = (entry.mode & S_IWGRP) != 0 && !groupIsTrusted(entry.group);
  const bool allWrite = (entry.mode & S_IWOTH) != 0;
  if (!groupWrites && !allWrite) return false;
  // With user 1000, a root-owned folder of mode 1777 passes if the child belongs to 1000 or 0, but
  // not if it belongs to 1001.
  const bool protectedBySticky = S_ISDIR(entry.mode) && (entry.mode & S_ISVTX) != 0 && childOwner &&
                                 userOrRoot(*childOwner, user);
  return !protectedBySticky;
}

bool groupHasOnlyUserAndRoot(gid_t group, uid_t user) {
  std::vector<char> buffer(65536);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    const auto uid = uidOfName(*member);
    if (!uid || !userOrRoot(*uid, user)) return false;
  }
  // The users whose primary group it is; the user database is walked by one thread at a time.
  static std::mutex walking;
  const std::scoped_lock lock(walking);
  ::setpwent();
  bool onlyTrusted = true;
  while (const passwd* account = ::getpwent()) {
    if (account->pw_gid == group && !userOrRoot(account->pw_uid, user)) {
      onlyTrusted = false;
      break;
    }
  }
  ::endpwent();
  return onlyTrusted;
}

std::optional<QString> entryOthersCanChange(const QString& path, uid_t user) {
  // chain() would read "bin/x" as "/bin/x", so a relative path is reported without being examined.
  if (!path.startsWith(u'/')) return path;
  const QString clean = QDir::cleanPath(path);
  if (auto changeable = firstChangeable(clean, user)) return changeable;
  const QString resolved = QFileInfo(clean).canonicalFilePath();
  // Empty when the target does not exist, for example once it vanished after the first walk.
  if (resolved.isEmpty()) return clean;
  if (resolved == clean) return std::nullopt;
  return firstChangeable(resolved, user);
}

}  // namespace corvane::launcher
