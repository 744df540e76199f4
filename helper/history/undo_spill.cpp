#include "history/undo_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codex_home.h"
#include "file_io.h"

namespace corvane {
namespace {

constexpr std::size_t kFlushAt = 1024 * 1024;

void put_number(std::string& out, std::uint64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

Status read_exactly(int fd, std::uint64_t offset, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t count = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(Failure::last_system_error());
    if (count == 0) return fail(Failure::system(EIO));
    got += static_cast<std::size_t>(count);
  }
  return {};
}

}  // namespace

Result<std::size_t> UndoSpill::append(std::span<const std::string_view> fields) {
  if (!fd_) {
    const std::filesystem::path path = temporary_path(directory_ / "undo");
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) return fail(Failure::last_system_error());
    ::unlink(path.c_str());
    fd_ = std::move(fd);
  }
  const std::size_t size_before = pending_.size();
  put_number(pending_, fields.size());
  for (const std::string_view field : fields) {
    put_number(pending_, field.size());
    pending_.append(field);
  }
  offsets_.push_back(written_);
  cancelled_.push_back(false);
  written_ += pending_.size() - size_before;
  if (pending_.size() >= kFlushAt) CORVANE_TRY(flush());
  return offsets_.size() - 1;
}

std::size_t UndoSpill::cancelled_count() const {
  return static_cast<std::size_t>(std::count(cancelled_.begin(), cancelled_.end(), true));
}

Status UndoSpill::flush() {
  if (pending_.empty()) return {};
  const std::uint64_t at = written_ - pending_.size();
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t count = ::pwrite(fd_.get(), pending_.data() + done, pending_.size() - done,
                                   static_cast<off_t>(at + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(Failure::last_system_error());
    done += static_cast<std::size_t>(count);
  }
  pending_.clear();
  return {};
}

Result<std::vector<std::string>> UndoSpill::read(std::size_t index) {
  std::uint64_t at = offsets_[index];
  std::uint64_t count = 0;
  CORVANE_TRY(read_exactly(fd_.get(), at, reinterpret_cast<char*>(&count), sizeof count));
  at += sizeof count;
  std::vector<std::string> fields;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t size = 0;
    CORVANE_TRY(read_exactly(fd_.get(), at, reinterpret_cast<char*>(&size), sizeof size));
    at += sizeof size;
    std::string field(size, '\0');
    CORVANE_TRY(read_exactly(fd_.get(), at, field.data(), field.size()));
    at += size;
    fields.push_back(std::move(field));
  }
  return fields;
}

Status UndoSpill::take_back(const std::function<Status(const std::vector<std::string>&)>& undo) {
  if (!offsets_.empty()) CORVANE_TRY(flush());
  while (!offsets_.empty()) {
    if (!cancelled_.back()) {
      CORVANE_TRY_LET(fields, read(offsets_.size() - 1));
      CORVANE_TRY(undo(*fields));
    }
    offsets_.pop_back();
    cancelled_.pop_back();
  }
  return {};
}

}  // namespace corvane
