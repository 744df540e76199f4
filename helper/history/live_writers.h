// Processes that have a conversation file of a Codex home open for writing: a running Codex
// keeps appending to the file it opened, so a file replaced under it loses every line written
// afterwards.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"

namespace corvane {

struct SessionWriter {
  pid_t pid = 0;
  std::string name;  // the process's command name
  friend bool operator==(const SessionWriter&, const SessionWriter&) = default;
};

// The other processes (this one never counts) with a file below `sessions` or `archived_sessions`
// of the home open for writing, by pid; only processes whose descriptors this user may read are
// seen. Empty where the system has no /proc.
std::vector<SessionWriter> session_writers(const std::filesystem::path& codex_home);

// Fails, naming the processes, while any has a conversation file of the home open for writing.
Status refuse_session_writers(const std::filesystem::path& codex_home);

}  // namespace corvane
