// Keeps what the launcher holds in memory (the session token, the gateway key) out of core files
// and away from other processes of the same user.
#pragma once

namespace corvane::launcher {

// Makes this process non-dumpable (no core file; its memory, environment and ptrace closed to
// unprivileged processes of the same user) and its core file size limit 0, soft and hard (inherited
// by the programs it starts). Call first in main, before anything secret is read. False when the
// system refused either; the launcher runs on regardless.
[[nodiscard]] bool protectProcessMemory();

}  // namespace corvane::launcher
