#include "login_session_linux.h"

#include <unistd.h>

#include "platform/process_table_linux.h"

namespace corvane::launcher {
namespace {

constexpr QByteArrayView kBusAddress = "DBUS_SESSION_BUS_ADDRESS=";
constexpr QByteArrayView kRuntimeFolder = "XDG_RUNTIME_DIR=";

// A marker counts against another only when both know it.
bool markerDiffers(const QByteArray& ours, const QByteArray& theirs) {
  return !ours.isEmpty() && !theirs.isEmpty() && ours != theirs;
}

}  // namespace

LoginSession loginSessionOf(uid_t user, QByteArrayView environment) {
  LoginSession session{user, {}, {}};
  for (const QByteArray& entry : environment.toByteArray().split('\0')) {
    if (entry.startsWith(kBusAddress))
      session.busAddress = entry.sliced(kBusAddress.size());
    else if (entry.startsWith(kRuntimeFolder))
      session.runtimeFolder = entry.sliced(kRuntimeFolder.size());
  }
  return session;
}

bool sameLoginSession(const LoginSession& ours, const LoginSession& theirs) {
  return ours.user == theirs.user && !markerDiffers(ours.busAddress, theirs.busAddress) &&
         !markerDiffers(ours.runtimeFolder, theirs.runtimeFolder);
}

LoginSession currentLoginSession() {
  return {::getuid(), qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("XDG_RUNTIME_DIR")};
}

std::optional<LoginSession> processLoginSession(pid_t pid) {
  const std::optional<uid_t> user = processUser(pid);
  if (!user) return std::nullopt;
  return loginSessionOf(*user, processEnvironment(pid));
}

bool inLoginSession(pid_t pid, const LoginSession& session) {
  const std::optional<LoginSession> theirs = processLoginSession(pid);
  return theirs && sameLoginSession(session, *theirs);
}

bool ofCurrentUser(pid_t pid) {
  return processUser(pid) == ::getuid();
}

}  // namespace corvane::launcher
