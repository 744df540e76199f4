#include "history/session_rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "digest.h"
#include "history/session_meta.h"

namespace corvane {
namespace {

constexpr std::size_t kChunk = 1024 * 1024;

struct Streamed {
  bool found_carriage_return = false;
  std::uint64_t before_size = 0;
  std::string before_sha256;
  std::string after_sha256;
  std::uint64_t after_size = 0;
};

// SHA-256 of a file's first bytes, up to a length, fed as the file streams by.
class PrefixDigest {
 public:
  explicit PrefixDigest(std::uint64_t size) : left_(size) {}
  void update(std::string_view bytes) {
    const std::size_t taken =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
    digest_.update(bytes.substr(0, taken));
    left_ -= taken;
  }
  // The digest; none when the file ended before the length.
  std::optional<std::string> finish() {
    if (left_ > 0) return std::nullopt;
    return digest_.finish();
  }

 private:
  std::uint64_t left_;
  Sha256 digest_;
};

// Feeds the bytes from the descriptor's position on, chunk by chunk, to `sink`, which answers
// whether to go on. Gives whether the end was reached.
template <typename Sink>
Result<bool> read_chunks(int fd, Sink&& sink) {
  // Not zeroed: read() fills what is used, and a file of a few kilobytes costs no megabyte of
  // clearing.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    const ssize_t count = ::read(fd, buffer.get(), kChunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::last_system_error());
    }
    if (count == 0) return true;
    CORVANE_TRY_LET(go_on, sink(std::string_view(buffer.get(), static_cast<std::size_t>(count))));
    if (!*go_on) return false;
  }
}

// Writes `new_head` and then the bytes after the old first line to `out`, hashing both versions.
// With `stop_at_carriage_return` it gives up as soon as the rest holds a carriage return, because
// the new first line must then end in "\r\n".
// `prefix`, when given, is fed the bytes read as well.
// Without `digests` neither version is hashed and both digests stay empty.
Result<Streamed> stream_rest(int in, const FirstLine& old, std::string_view new_head,
                             AtomicStream& out, bool stop_at_carriage_return,
                             PrefixDigest* prefix = nullptr, bool digests = true) {
  if (::lseek(in, static_cast<off_t>(old.length()), SEEK_SET) < 0)
    return fail(Failure::last_system_error());
  Sha256 before;
  Sha256 after;
  const std::string_view old_end = old.has_line_feed ? "\n" : "";
  if (digests) {
    before.update(old.line);
    before.update(old_end);
  }
  if (prefix) {
    prefix->update(old.line);
    prefix->update(old_end);
  }
  if (digests) after.update(new_head);
  CORVANE_TRY(out.write(new_head));
  std::uint64_t size = new_head.size();
  std::uint64_t read = old.length();
  auto ended = read_chunks(in, [&](std::string_view chunk) -> Result<bool> {
    if (stop_at_carriage_return && chunk.find('\r') != std::string_view::npos) return false;
    if (digests) {
      before.update(chunk);
      after.update(chunk);
    }
    if (prefix) prefix->update(chunk);
    CORVANE_TRY(out.write(chunk));
    size += chunk.size();
    read += chunk.size();
    return true;
  });
  if (!ended) return fail(std::move(ended.error()));
  if (!*ended) return Streamed{true, 0, {}, {}, 0};
  if (!digests) return Streamed{false, read, {}, {}, size};
  return Streamed{false, read, before.finish(), after.finish(), size};
}

}  // namespace

std::int64_t modified_ns(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

Result<std::string> file_sha256(const std::filesystem::path& file) {
  CORVANE_TRY_LET(in, open_regular_file(file));
  Sha256 digest;
  auto read = read_chunks(in->get(), [&](std::string_view chunk) -> Result<bool> {
    digest.update(chunk);
    return true;
  });
  if (!read) return fail(std::move(read.error()));
  return digest.finish();
}

Result<bool> put_back_verified_copy(const std::filesystem::path& copy,
                                    const std::filesystem::path& file, std::string_view sha256) {
  CORVANE_TRY_LET(in, open_regular_file(copy));
  struct stat status {};
  if (::fstat(in->get(), &status) != 0) return fail(Failure::last_system_error());
  CORVANE_TRY_LET(out,
                  AtomicStream::create(file, status.st_mode & 0777, 0777, TemporaryName::kShort));
  Sha256 digest;
  auto copied = read_chunks(in->get(), [&](std::string_view chunk) -> Result<bool> {
    digest.update(chunk);
    CORVANE_TRY(out->write(chunk));
    return true;
  });
  if (!copied) return fail(std::move(copied.error()));
  if (digest.finish() != sha256) return false;
  CORVANE_TRY(out->commit());
  return true;
}

Result<PreparedRewrite> prepare_session_rewrite(const std::filesystem::path& file,
                                                std::string_view expected_provider,
                                                std::string_view new_provider, Digests digests) {
  CORVANE_TRY_LET(in, open_regular_file(file));
  struct stat status {};
  if (::fstat(in->get(), &status) != 0) return fail(Failure::last_system_error());
  CORVANE_TRY_LET(old, read_first_line(in->get()));
  CORVANE_TRY_LET(new_line, switched_first_line(old->line, expected_provider, new_provider));
  if (!*new_line) return PreparedRewrite{};

  CORVANE_TRY_LET(out,
                  AtomicStream::create(file, status.st_mode & 0777, 0777, TemporaryName::kShort));
  // The line ending is "\r\n" when the file holds a carriage return anywhere; the rest is only
  // known while streaming, so a carriage return found there starts the stream once more.
  bool carriage_return = old->line.find('\r') != std::string::npos;
  std::string new_head;
  Result<Streamed> streamed = Streamed{};
  for (;;) {
    new_head = **new_line + (carriage_return ? "\r\n" : "\n");
    streamed = stream_rest(in->get(), *old, new_head, *out, !carriage_return, nullptr,
                           digests == Digests::kWhole);
    if (!streamed) return fail(std::move(streamed.error()));
    if (!streamed->found_carriage_return) break;
    carriage_return = true;
    CORVANE_TRY(out->restart());
  }
  // The rest is copied unchanged, so the bytes differ exactly when the first lines do.
  if (digests == Digests::kFirstLine) {
    Sha256 digest;
    digest.update(old->line);
    digest.update(old->has_line_feed ? "\n" : "");
    streamed->before_sha256 = digest.finish();
    digest.update(new_head);
    streamed->after_sha256 = digest.finish();
  }
  const bool changed = !old->has_line_feed || new_head != old->line + "\n";
  PreparedRewrite prepared{
      SessionRewrite{changed, std::move(streamed->before_sha256), std::move(streamed->after_sha256),
                     old->line + (old->has_line_feed ? "\n" : ""), streamed->after_size},
      std::nullopt,
      true,
      {},
      {}};
  prepared.read_as = {status.st_dev, status.st_ino, streamed->before_size, modified_ns(status)};
  prepared.new_first_line = std::move(new_head);
  if (changed) prepared.stream.emplace(std::move(*out));
  return prepared;
}

Result<PreparedRewrite> prepare_first_line_replacement(
    const std::filesystem::path& file, std::string_view first_line,
    const std::optional<MigratedBytes>& migrated) {
  CORVANE_TRY_LET(in, open_regular_file(file));
  struct stat status {};
  if (::fstat(in->get(), &status) != 0) return fail(Failure::last_system_error());
  CORVANE_TRY_LET(old, read_first_line(in->get()));
  CORVANE_TRY_LET(out,
                  AtomicStream::create(file, status.st_mode & 0777, 0777, TemporaryName::kShort));
  std::optional<PrefixDigest> prefix;
  if (migrated) prefix.emplace(migrated->size);
  CORVANE_TRY_LET(
      streamed, stream_rest(in->get(), *old, first_line, *out, false, prefix ? &*prefix : nullptr));
  const bool changed = streamed->before_sha256 != streamed->after_sha256;
  PreparedRewrite prepared{
      SessionRewrite{changed, std::move(streamed->before_sha256), std::move(streamed->after_sha256),
                     old->line + (old->has_line_feed ? "\n" : ""), streamed->after_size},
      std::nullopt,
      true,
      {},
      {}};
  prepared.read_as = {status.st_dev, status.st_ino, streamed->before_size, modified_ns(status)};
  prepared.new_first_line = std::string(first_line);
  if (changed) prepared.stream.emplace(std::move(*out));
  if (prefix) prepared.begins_as_migrated = prefix->finish() == migrated->sha256;
  return prepared;
}

namespace {

Result<SessionRewrite> committed(Result<PreparedRewrite> prepared) {
  if (!prepared) return fail(std::move(prepared.error()));
  if (prepared->stream) CORVANE_TRY(prepared->stream->commit());
  return std::move(prepared->rewrite);
}

}  // namespace

Result<SessionRewrite> rewrite_session_file(const std::filesystem::path& file,
                                            std::string_view expected_provider,
                                            std::string_view new_provider) {
  return committed(prepare_session_rewrite(file, expected_provider, new_provider));
}

Result<SessionRewrite> replace_first_line(const std::filesystem::path& file,
                                          std::string_view first_line) {
  return committed(prepare_first_line_replacement(file, first_line));
}

}  // namespace corvane
