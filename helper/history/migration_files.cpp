#include "history/migration_files.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "codex_home.h"
#include "digest.h"
#include "history/provider_slot.h"
#include "history/session_meta.h"
#include "utf8.h"

namespace corvane {
namespace {

// The file's path below the Codex home, from the way the files were collected (home / name / …).
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& file,
                                                    const std::filesystem::path& home) {
  std::string_view rest = file.native();
  const std::string_view prefix = home.native();
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  if (!prefix.empty() && prefix.back() != '/' && !rest.starts_with('/')) return std::nullopt;
  while (rest.starts_with('/'))
    rest.remove_prefix(1);
  const std::filesystem::path relative(rest);
  if (relative.empty() || std::find(relative.begin(), relative.end(), "..") != relative.end())
    return std::nullopt;
  return relative;
}

// The manifest entry of a planned file, without digests or slot yet.
JsonlEntry bare_entry(const SessionFile& session, const std::filesystem::path& home) {
  JsonlEntry entry;
  entry.relative_path = relative_below(session.path, home)->generic_string();
  entry.session_id = session.meta->session_id;
  entry.original_provider = session.meta->provider;
  return entry;
}

// The slot of a switched first line (its ending included) and the bytes `original` would take
// there: what restore needs to switch the file back in place. False when there is none.
bool record_slot(JsonlEntry& entry, std::string_view first_line) {
  std::string_view line = first_line;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto slot = find_provider_slot(line);
  if (!slot || !within_one_sector(slot->offset, slot->width)) return false;
  auto before = slot_bytes(entry.original_provider, slot->width);
  if (!before) return false;
  entry.slot_offset = slot->offset;
  entry.slot_before = std::move(*before);
  entry.slot_after = std::string(line.substr(slot->offset, slot->width));
  return true;
}

// Records the slot a whole rewrite will write: the padded slot at `offset` of the line.
bool record_padded_slot(JsonlEntry& entry, std::size_t offset, const std::string& target) {
  const auto padded = padded_slot(offset, target);
  if (!padded || !within_one_sector(offset + padded->lead, padded->width)) return false;
  auto before = slot_bytes(entry.original_provider, padded->width);
  if (!before) return false;
  entry.slot_offset = offset + padded->lead;
  entry.slot_before = std::move(*before);
  entry.slot_after = padded->bytes.substr(padded->lead);
  return true;
}

// Writes the temporary of a planned file with the target provider. A file still as the scan
// parsed it is rewritten around its slot without parsing it again. Touches nothing shared: files
// are prepared on a few threads at once.
Result<Rewritten> prepare_rewrite(const PlannedFile& file, const SessionFile& session,
                                  const std::filesystem::path& home, const std::string& target) {
  Rewritten out{std::nullopt, bare_entry(session, home)};
  JsonlEntry& entry = out.entry;
  std::optional<PreparedRewrite>& prepared = out.prepared;
  if (file.known_slot) {
    const auto padded = padded_slot(file.offset, target);
    auto known = prepare_known_slot_rewrite(session.path, session.read_as, file.offset, file.width,
                                            padded->bytes);
    if (!known) return fail(session_file_failure(std::move(known.error()), session.path));
    if (*known) {
      prepared.emplace(std::move(**known));
      record_padded_slot(entry, file.offset, target);
    }
  }
  if (!prepared) {
    // Hashed once, as it is read; the digests on record are those of the first line.
    auto parsed =
        prepare_session_rewrite(session.path, session.meta->provider, target, Digests::kFirstLine);
    if (!parsed) return fail(session_file_failure(std::move(parsed.error()), session.path));
    if (!parsed->stream) return Rewritten{std::nullopt, std::move(entry)};
    prepared.emplace(std::move(*parsed));
    // With a slot on record, restore switches the file back in place; without, it puts the
    // original first line back.
    if (!record_slot(entry, prepared->new_first_line))
      entry.original_first_line = prepared->rewrite.old_first_line;
  }
  SessionRewrite& rewrite = prepared->rewrite;
  entry.before_sha256 = rewrite.before_sha256;
  entry.after_sha256 = rewrite.after_sha256;
  // The digests do not cover the whole file: no length to check the file's start against.
  if (!entry.original_first_line) entry.after_size = rewrite.after_size;
  return out;
}

// Whole rewrites are prepared on up to kPrepareThreads threads when they are large enough for
// threads to pay (copying is most of their time).
constexpr std::size_t kPrepareThreads = 4;
constexpr std::uint64_t kThreadedBytes = 4 * 1024 * 1024;

}  // namespace

Result<std::vector<PlannedFile>> plan_files(const MigrationOptions& options,
                                            const std::vector<SessionFile>& sessions,
                                            std::vector<std::string>& skipped) {
  std::vector<PlannedFile> planned;
  if (!options.include_sessions) return planned;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const SessionFile& session = sessions[i];
    if (!session.meta || std::find(options.sources.begin(), options.sources.end(),
                                   session.meta->provider) == options.sources.end())
      continue;
    const auto relative = relative_below(session.path, options.codex_home);
    if (!relative) return fail("session path escaped codex home");
    // A path the manifest cannot hold stays as it is, and is listed.
    if (!is_valid_utf8(relative->native())) {
      skipped.push_back(display_path(session.path));
      continue;
    }
    planned.push_back({i});
  }
  if (!planned.empty() && !is_valid_utf8(options.target))
    return fail("target provider 不是有效的 UTF-8");
  return planned;
}

Result<JsonlEntry> planned_entry(PlannedFile& file, const SessionFile& session,
                                 const std::filesystem::path& home, const std::string& target) {
  CORVANE_TRY_LET(fd, open_regular_file(session.path));
  CORVANE_TRY_LET(first, read_first_line(fd->get()));
  JsonlEntry entry = bare_entry(session, home);
  std::string_view body = first->line;
  if (body.ends_with('\r')) body.remove_suffix(1);
  const auto slot = find_provider_slot(body);
  std::optional<std::string> after;
  if (slot && within_one_sector(slot->offset, slot->width) &&
      is_slot_of(body.substr(slot->offset, slot->width), session.meta->provider))
    after = slot_bytes(target, slot->width);
  if (after) {
    // The short check of a slot: the digests of the line up to the slot's end, before and after.
    const std::string_view head = std::string_view(first->line).substr(0, slot->offset);
    Sha256 digest;
    digest.update(head);
    digest.update(body.substr(slot->offset, slot->width));
    entry.before_sha256 = digest.finish();
    digest.update(head);
    digest.update(*after);
    entry.after_sha256 = digest.finish();
    entry.slot_offset = slot->offset;
    entry.slot_before = std::string(body.substr(slot->offset, slot->width));
    entry.slot_after = std::move(*after);
    file.in_place = true;
  } else if (slot && slot->offset <= UINT32_MAX && slot->width <= UINT32_MAX &&
             record_padded_slot(entry, slot->offset, target)) {
    file.known_slot = session.depth <= kMaxRewriteDepth;
  } else {
    entry.original_first_line = std::move(first->line);
    if (first->has_line_feed) entry.original_first_line->push_back('\n');
  }
  if (slot) {
    file.offset = static_cast<std::uint32_t>(slot->offset);
    file.width = static_cast<std::uint32_t>(slot->width);
  }
  return entry;
}

Status add_rewrite(SessionBatch& batch, EntryLog& done, PlannedFile& file,
                   const SessionFile& session, Rewritten rewritten) {
  if (!rewritten.prepared) return {};
  CORVANE_TRY(done.append(rewritten.entry));
  file.done = true;
  return batch.add(std::move(*rewritten.prepared), session.path);
}

std::vector<Result<Rewritten>> prepare_window(const std::vector<std::size_t>& indexes,
                                              const std::vector<PlannedFile>& files,
                                              const std::vector<SessionFile>& sessions,
                                              const std::filesystem::path& home,
                                              const std::string& target) {
  std::vector<std::optional<Result<Rewritten>>> results(indexes.size());
  std::uint64_t bytes = 0;
  for (const std::size_t index : indexes)
    bytes += sessions[files[index].scan].read_as.size;
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < indexes.size();) {
      const PlannedFile& file = files[indexes[i]];
      results[i].emplace(prepare_rewrite(file, sessions[file.scan], home, target));
    }
  };
  {
    std::vector<std::jthread> workers;
    if (bytes >= kThreadedBytes)
      for (std::size_t t = 1; t < std::min(kPrepareThreads, indexes.size()); ++t)
        workers.emplace_back(work);
    work();
  }
  std::vector<Result<Rewritten>> out;
  out.reserve(results.size());
  for (auto& result : results)
    out.push_back(std::move(*result));
  return out;
}

}  // namespace corvane
