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

bool SwapBatch::add(AtomicStream stream, std::filesystem::path file, std::uintmax_t bytes,
                    FileIdentity read_as, std::string old_first_line, std::string new_first_line) {
  bytes_ += bytes;
  pending_.push_back({std::move(stream), std::move(file), read_as, std::move(old_first_line),
                      std::move(new_first_line)});
  return pending_.size() >= limits_.files || bytes_ >= limits_.bytes;
}

void SwapBatch::swap_back(std::vector<Pending>& pending) {
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    if (!it->swapped) continue;
    if (it->stream.swap_back()) {
      it->swapped = false;
    } else {
      // The new bytes stay; the file goes on the list of those undo() takes back by first line.
      done_.push_back({it->file, std::move(it->old_first_line), std::move(it->new_first_line)});
    }
  }
}

Status SwapBatch::flush() {
  std::vector<Pending> pending = std::exchange(pending_, {});
  bytes_ = 0;
  if (pending.empty()) return {};
  // One sync per file system holds every temporary's bytes before any of them is put in place.
  std::set<dev_t> devices;
  for (const auto& item : pending) {
    struct stat status {};
    if (::fstat(item.stream.descriptor(), &status) != 0 ||
        (devices.insert(status.st_dev).second && ::syncfs(item.stream.descriptor()) != 0))
      return fail(session_file_failure(
          Failure(message("写入失败：{}: {}",
                          {display_path(item.file), Failure::last_system_error().message()})),
          item.file));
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
      // The old file now lies under the temporary's name: it must be the one that was read.
      if (!still_as_read(item.stream.temporary(), item.read_as))
        return failed(changed_since_read(item.file));
    } else {
      // A file system that cannot swap: the file is checked just before it is replaced, and taken
      // back by its first line.
      if (!still_as_read(item.file, item.read_as)) return failed(changed_since_read(item.file));
      if (auto renamed = item.stream.rename_unsynced(); !renamed)
        return failed(std::move(renamed.error()));
      done_.push_back({item.file, item.old_first_line, item.new_first_line});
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
  for (auto& item : pending)
    if (item.swapped)
      done_.push_back({item.file, std::move(item.old_first_line), std::move(item.new_first_line)});
  // `pending` goes here, and with each swapped stream the old file under its temporary's name.
  return {};
}

Status SwapBatch::undo() {
  while (!done_.empty()) {
    const Done& item = done_.back();
    auto fd = open_regular_file(item.file);
    if (!fd) return fail(session_file_failure(std::move(fd.error()), item.file));
    auto first = read_first_line(fd->get());
    if (!first) return fail(session_file_failure(std::move(first.error()), item.file));
    if (first->line + (first->has_line_feed ? "\n" : "") != item.new_first_line)
      return fail(changed_since_read(item.file));
    auto prepared = prepare_first_line_replacement(item.file, item.old_first_line);
    if (!prepared) return fail(session_file_failure(std::move(prepared.error()), item.file));
    if (prepared->stream) {
      if (auto committed = prepared->stream->commit(); !committed)
        return fail(session_file_failure(std::move(committed.error()), item.file));
    }
    done_.pop_back();
  }
  return {};
}

}  // namespace corvane
