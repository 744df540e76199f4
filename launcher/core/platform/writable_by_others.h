// Whether a program the launcher would run could have been put there by someone else: the file,
// or any folder above it, that a user other than this one and root can change.
#pragma once

#include <sys/types.h>

#include <QString>
#include <functional>
#include <optional>

namespace corvane::launcher {

// What decides who may change a directory entry.
struct EntryAccess {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // as st_mode
};

// Whether someone other than `user` and root can change `entry`: another owner, write access for
// a group unless `groupIsTrusted` says only `user` and root are in it, or write access for all.
// Others' write access to a sticky folder does not count when the entry on the path inside it
// (`childOwner`) belongs to `user` or root: others may add names there, not replace that one. A
// link's own mode means nothing (its folder and its target decide).
[[nodiscard]] bool othersCanChange(const EntryAccess& entry, uid_t user,
                                   std::optional<uid_t> childOwner,
                                   const std::function<bool(gid_t)>& groupIsTrusted);

// Whether every member of `group`, as a supplementary or as a primary group, is `user` or root.
[[nodiscard]] bool groupHasOnlyUserAndRoot(gid_t group, uid_t user);

// The first entry that someone other than `user` and root can change on the way to `path`: each
// folder from the root down and the entry itself, then the same along the path its links lead
// to. A path that cannot be examined counts as changeable by others. None when only `user` and
// root can change any of it.
[[nodiscard]] std::optional<QString> entryOthersCanChange(const QString& path, uid_t user);

}  // namespace corvane::launcher
