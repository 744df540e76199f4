// Which processes belong to the launcher's own user and login session: the Linux meaning of the
// workspace's running applications. A process of another user, or of another login of the same
// user (another desktop, a container, a test's private session), is neither listed nor signalled.
//
// A session is told by the markers a login gives every process in its environment: the D-Bus
// session bus address and the runtime folder. A marker decides only where both processes have
// it; where neither has one that the other shares, the user alone decides.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace corvane::launcher {

struct LoginSession {
  uid_t user = 0;
  QByteArray busAddress;     // DBUS_SESSION_BUS_ADDRESS; empty when unknown
  QByteArray runtimeFolder;  // XDG_RUNTIME_DIR; empty when unknown
  friend bool operator==(const LoginSession&, const LoginSession&) = default;
};

// The session of a process of `user` with this environment (NUL-separated "NAME=value").
[[nodiscard]] LoginSession loginSessionOf(uid_t user, QByteArrayView environment);

// Whether a process of session `theirs` belongs to session `ours`: the same user, and no marker
// that both know differs.
[[nodiscard]] bool sameLoginSession(const LoginSession& ours, const LoginSession& theirs);

// The launcher's own session: its real user and its environment now.
[[nodiscard]] LoginSession currentLoginSession();

// The session of a running process (its real user, its environment as it started); absent when
// the process has gone.
[[nodiscard]] std::optional<LoginSession> processLoginSession(pid_t pid);

// Whether the process runs in `session`; false for a process that has gone.
[[nodiscard]] bool inLoginSession(pid_t pid, const LoginSession& session);

// Whether the process runs as the launcher's own (real) user, whatever its session.
[[nodiscard]] bool ofCurrentUser(pid_t pid);

}  // namespace corvane::launcher
