#include "history/session_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "codex_home.h"
#include "file_io.h"
#include "history/inspect.h"
#include "history/session_meta.h"
#include "message.h"

namespace corvane {
namespace {

Failure changed_since_read(const std::filesystem::path& file) {
  return Failure(message("会话文件在处理期间被改动、归档或删除：{}", {display_path(file)}));
}

// Whether `path` names the file that was read, with the length that was read.
bool still_as_read(const std::filesystem::path& path, const FileIdentity& read_as) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         FileIdentity{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                      modified_ns(status)} == read_as;
}

}  // namespace

Status SessionBatch::add(PreparedRewrite prepared, std::filesystem::path file) {
  const FirstLineUndo& undo = prepared.undo;
  const std::string prefix = std::to_string(undo.prefix);
  const std::string length = std::to_string(undo.new_length);
  const std::string_view fields[] = {file.native(), prefix, undo.old_middle, undo.new_middle,
                                     length};
  auto record = spill_.append(fields);
  if (!record) return fail(session_file_failure(std::move(record.error()), file));
  bytes_ += prepared.rewrite.after_size;
  pending_.push_back({std::move(*prepared.stream), std::move(file), prepared.read_as, *record});
  if (pending_.size() >= limits_.files || bytes_ >= limits_.bytes) return flush();
  return {};
}

void SessionBatch::swap_back(std::vector<Pending>& pending) {
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    // A file that cannot be swapped back keeps the new bytes, and stays on record for undo().
    if (it->swapped && it->stream.swap_back()) it->changed = false;
    if (it->changed) {
      ++done_;
    } else {
      spill_.cancel(it->record);
    }
  }
}

Status SessionBatch::flush() {
  std::vector<Pending> pending = std::exchange(pending_, {});
  bytes_ = 0;
  if (pending.empty()) return {};
  const auto unchanged = [&] {
    for (const auto& item : pending)
      spill_.cancel(item.record);
  };
  // One sync per file system holds every temporary's bytes before any of them is put in place.
  std::set<dev_t> devices;
  for (const auto& item : pending) {
    struct stat status {};
    if (::fstat(item.stream.descriptor(), &status) != 0 ||
        (devices.insert(status.st_dev).second && ::syncfs(item.stream.descriptor()) != 0)) {
      const Failure failure = Failure::last_system_error();
      unchanged();
      return fail(session_file_failure(
          Failure(message("写入失败：{}: {}", {display_path(item.file), failure.message()})),
          item.file));
    }
  }
  std::set<std::filesystem::path> folders;
  for (auto& item : pending) {
    const auto failed = [&](Failure failure) -> Status {
      swap_back(pending);
      return fail(session_file_failure(std::move(failure), item.file));
    };
    if (auto allowed = batch_step_allowed(BatchStep::kRename, item.stream.file()); !allowed)
      return failed(Failure(
          message("写入失败：{}: {}", {display_path(item.file), allowed.error().message()})));
    auto swapped = item.stream.swap_unsynced();
    if (!swapped) {
      if (swapped.error().system_error() == ENOENT) return failed(changed_since_read(item.file));
      return failed(Failure(
          message("写入失败：{}: {}", {display_path(item.file), swapped.error().message()})));
    }
    if (*swapped) {
      item.swapped = true;
      item.changed = true;
      // The old file now lies under the temporary's name: it must be the one that was read.
      if (!still_as_read(item.stream.temporary(), item.read_as))
        return failed(changed_since_read(item.file));
    } else {
      // A file system that cannot swap: the file is checked just before it is replaced, and taken
      // back by its first line.
      if (!still_as_read(item.file, item.read_as)) return failed(changed_since_read(item.file));
      if (auto renamed = item.stream.rename_unsynced(); !renamed)
        return failed(std::move(renamed.error()));
      item.changed = true;
    }
    folders.insert(item.file.parent_path());
  }
  for (const auto& folder : folders) {
    auto synced = batch_step_allowed(BatchStep::kFolderSync, folder);
    if (synced) synced = sync_folder(folder);
    if (!synced) {
      swap_back(pending);
      return fail(
          Failure(message("写入失败：{}: {}", {display_path(folder), synced.error().message()})));
    }
  }
  done_ += pending.size();
  // `pending` goes here, and with each swapped stream the old file under its temporary's name.
  return {};
}

Status SessionBatch::undo() {
  // Files still pending were never put in place: their temporaries go, and their records.
  for (const auto& item : pending_)
    spill_.cancel(item.record);
  pending_.clear();
  bytes_ = 0;
  return spill_.take_back([&](const std::vector<std::string>& fields) -> Status {
    const std::filesystem::path file(fields.at(0));
    const std::uint64_t prefix = std::stoull(fields.at(1));
    const std::string& old_middle = fields.at(2);
    const std::string& new_middle = fields.at(3);
    const std::uint64_t length = std::stoull(fields.at(4));
    auto fd = open_regular_file(file);
    if (!fd) return fail(session_file_failure(std::move(fd.error()), file));
    auto first = read_first_line(fd->get());
    if (!first) return fail(session_file_failure(std::move(first.error()), file));
    std::string line = std::move(first->line);
    if (first->has_line_feed) line.push_back('\n');
    if (line.size() != length || prefix + new_middle.size() > line.size() ||
        std::string_view(line).substr(prefix, new_middle.size()) != new_middle)
      return fail(changed_since_read(file));
    line.replace(prefix, new_middle.size(), old_middle);
    auto prepared = prepare_first_line_replacement(file, line, std::nullopt, Digests::kNone);
    if (!prepared) return fail(session_file_failure(std::move(prepared.error()), file));
    if (prepared->stream) {
      if (auto committed = prepared->stream->commit(); !committed)
        return fail(session_file_failure(std::move(committed.error()), file));
    }
    if (done_ > 0) --done_;
    return {};
  });
}

}  // namespace corvane
