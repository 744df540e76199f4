// Shared by the `restore` tests: a real Codex home migrated from openai to corvane through the
// real binary, and manifests as earlier versions wrote them.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "file_io.h"
#include "history/session_meta.h"
#include "history_fixture.h"

namespace corvane::test {

using Ordered = nlohmann::ordered_json;

inline const std::vector<ThreadRow> kRows = {{"a1", "anthropic", "claude-9"},
                                             {"c1", "corvane", "gw::gpt-6.3-astra"},
                                             {"n1", "openai", std::nullopt},
                                             {"o1", "openai", "gpt-5.6-terra"},
                                             {"o2", "openai", "gpt-4o"}};

inline void populate(CodexHome& h) {
  h.add_session("sessions/2026/12/15/rollout-openai.jsonl", kOpenaiSession);
  h.add_session("sessions/2026/12/15/rollout-corvane.jsonl", kCorvaneSession);
  h.add_session("archived_sessions/2026/12/14/rollout-old.jsonl", kOpenaiSession);
  create_state_db(h.database, kRows);
}

// Migrates the home from openai to corvane with model replacement; gives the manifest.
inline std::filesystem::path migrate(CodexHome& h) {
  const ProcessResult result = run_helper(
      h.migrate_args({"--target", "corvane", "--sources", "openai", "--available-models",
                      "gpt-5.6-terra,gpt-6.3-astra", "--default-model", "gpt-5.6-terra"}));
  if (result.exit_code != 0) throw std::runtime_error(result.err);
  return h.migration_dir() / "manifest.json";
}

inline std::filesystem::path migrated(CodexHome& h) {
  populate(h);
  return migrate(h);
}

inline ProcessResult restore(const CodexHome& h, const std::filesystem::path& manifest) {
  return run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
}

inline std::vector<std::pair<std::string, std::string>> providers(const CodexHome& h) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [path, bytes] : h.session_bytes())
    out.emplace_back(path, session_provider(h.home / path));
  return out;
}

// The manifest as an earlier version wrote it: whole copies of the original files under "jsonl",
// the digests of the whole files, no original first lines and no slots.
inline void as_earlier_version(const std::filesystem::path& manifest,
                               const std::vector<std::pair<std::string, std::string>>& originals) {
  Ordered json = Ordered::parse(read_file(manifest));
  const std::filesystem::path home = json["codex_home"].get<std::string>();
  for (auto& entry : json["jsonl"]) {
    const std::string relative = entry["relative_path"];
    for (const auto& [path, bytes] : originals) {
      if (path != relative) continue;
      write_file(manifest.parent_path() / "jsonl" / relative, bytes);
      entry["before_sha256"] = sha256(bytes);
      if (std::filesystem::exists(home / relative))
        entry["after_sha256"] = sha256(read_file(home / relative));
    }
    for (const char* name : {"original_first_line", "slot_offset", "slot_before", "slot_after"})
      entry.erase(name);
  }
  write_file(manifest, json.dump(2));
}

// The manifest and files as the version before slots left them: each file's first line rewritten
// compactly, the manifest holding the original first line, the migrated length and the digests of
// the whole files, no slots.
inline void as_first_line_version(
    const std::filesystem::path& manifest,
    const std::vector<std::pair<std::string, std::string>>& originals) {
  Ordered json = Ordered::parse(read_file(manifest));
  const std::filesystem::path home = json["codex_home"].get<std::string>();
  for (auto& entry : json["jsonl"]) {
    const std::string relative = entry["relative_path"];
    for (const auto& [path, bytes] : originals) {
      if (path != relative) continue;
      const std::string first = bytes.substr(0, bytes.find('\n'));
      const std::string compact =
          **rewrite_first_line(first, "", "corvane") + "\n" + bytes.substr(first.size() + 1);
      if (std::filesystem::exists(home / relative)) write_file(home / relative, compact);
      entry["original_first_line"] = first + "\n";
      entry["after_size"] = compact.size();
      entry["before_sha256"] = sha256(bytes);
      entry["after_sha256"] = sha256(compact);
    }
    for (const char* name : {"slot_offset", "slot_before", "slot_after"})
      entry.erase(name);
  }
  write_file(manifest, json.dump(2));
}

}  // namespace corvane::test
