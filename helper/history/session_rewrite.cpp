/*
 * Replaces the first line of a session file by streaming the whole file into a temporary. The
 * preparing functions open the file, take its fstat, read the first line, and write a new head
 * followed by the untouched rest; the result carries the uncommitted stream, the sizes and
 * digests, the identity of the file as read, and a record for restoring the old line. Nothing
 * reaches the file's own name until that stream is committed, which the last two functions do at
 * once and other callers may do later. The helpers share one descriptor, so its read position
 * matters between steps.
 */
#include "history/session_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "digest.h"
#include "history/session_meta.h"

namespace corvane {
namespace {

constexpr std::size_t kChunk = 1024 * 1024;

// What one pass over the file gave. With found_carriage_return set the other fields are blank and
// the output holds only part of a copy, so the stream must be restarted. before_size counts the
// bytes read, not the size fstat gave.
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
    // The smaller value is picked in 64 bits before the cast, so a large remaining length is not
    // cut short. With a length of 10 and chunks of 6 and 8 bytes, 6 and then 4 are hashed, and
    // later chunks add nothing.
    const std::size_t taken =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
    digest_.update(bytes.substr(0, taken));
    left_ -= taken;
  }
  // The digest; none when the file ended before the length.
  std::optional<std::string> finish() {
    // Without this check a shorter file would yield the digest of all its bytes, which is not the
    // digest of the prefix asked for. A length of zero gives the digest of no bytes.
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
    // The view points into the buffer that the next read overwrites, so the sink must use or copy
    // the bytes before it returns. A failure of the sink ends the loop as a failure, unlike an
    // answer of false.
    CORVANE_TRY_LET(go_on, sink(std::string_view(buffer.get(), static_cast<std::size_t>(count))));
    if (!*go_on) return false;
  }
}

// Writes the pieces of `head` and then the bytes after the old first line to `out`, hashing both
// versions.
// With `stop_at_carriage_return` it gives up as soon as the rest holds a carriage return, because
// the new first line must then end in "\r\n".
// `prefix`, when given, is fed the bytes read as well.
// Without `digests` neither version is hashed and both digests stay empty.
Result<Streamed> stream_rest(int in, const FirstLine& old, std::span<const std::string_view> head,
                             AtomicStream& out, bool stop_at_carriage_return,
                             PrefixDigest* prefix = nullptr, bool digests = true) {
  // read_first_line may have read past the line feed, and an abandoned pass leaves the position
  // further on; seeking makes each pass start at the rest. A line of 99 bytes with its line feed
  // starts it at 100; without a line feed it starts at the end.
  if (::lseek(in, static_cast<off_t>(old.length()), SEEK_SET) < 0)
    return fail(Failure::last_system_error());
  Sha256 before;
  Sha256 after;
  // FirstLine holds the line without its line feed, so it is fed separately; otherwise the digest
  // would not be that of the file's own bytes.
  const std::string_view old_end = old.has_line_feed ? "\n" : "";
  if (digests) {
    before.update(old.line);
    before.update(old_end);
  }
  // The prefix digest covers the file as read, so it gets the old first line and not the pieces of
  // the new head.
  if (prefix) {
    prefix->update(old.line);
    prefix->update(old_end);
  }
  std::uint64_t size = 0;
  for (const std::string_view piece : head) {
    if (digests) after.update(piece);
    CORVANE_TRY(out.write(piece));
    size += piece.size();
  }
  std::uint64_t read = old.length();
  auto ended = read_chunks(in, [&](std::string_view chunk) -> Result<bool> {
    // Checked before the chunk is hashed or written, but the head and earlier chunks are already
    // in the output by then.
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

// Starts writing the temporary's bytes back to the disk now, so that the batch's one sync later
// waits for less; nothing is promised until that sync.
void start_writeback(const AtomicStream& out) {
  (void)::sync_file_range(out.descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// A rewrite of the file read as `status` whose first line goes from `old_head` to `new_head`,
// the rest copied unchanged by `out`: its bytes differ exactly when the first lines do, and only
// then is `out` kept to be committed.
PreparedRewrite first_line_change(Streamed& streamed, const struct stat& status,
                                  std::string old_head, std::string new_head, AtomicStream& out) {
  // Both heads include their line endings, so a changed ending alone counts as a change. When they
  // are equal the stream stays with the caller and is not committed.
  const bool changed = new_head != old_head;
  // The undo record is computed inside this initialiser because both heads are moved from just
  // below.
  PreparedRewrite prepared{SessionRewrite{changed,
                                          std::move(streamed.before_sha256),
                                          std::move(streamed.after_sha256),
                                          {},
                                          streamed.after_size},
                           std::nullopt,
                           true,
                           {},
                           {},
                           first_line_undo(old_head, new_head)};
  prepared.rewrite.old_first_line = std::move(old_head);
  // The size is the number of bytes copied, while the modification time comes from the fstat made
  // before the first read.
  prepared.read_as = {status.st_dev, status.st_ino, streamed.before_size, modified_ns(status)};
  prepared.new_first_line = std::move(new_head);
  if (changed) prepared.stream.emplace(std::move(out));
  return prepared;
}

}  // namespace

// Seconds are widened to 64 bits before the multiplication. 2 s and 5 ns give 2'000'000'005.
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

// Hashes the very bytes it writes, so the digest vouches for the temporary's contents and not for
// an earlier reading of the copy. Gives false when the digest differs; `file` is then not
// replaced.
Result<bool> put_back_verified_copy(const std::filesystem::path& copy,
                                    const std::filesystem::path& file, std::string_view sha256) {
  CORVANE_TRY_LET(in, open_regular_file(copy));
  struct stat status {};
  if (::fstat(in->get(), &status) != 0) return fail(Failure::last_system_error());
  // The mode is that of the copy, not of the file it replaces; the mask drops the set-user-ID,
  // set-group-ID and sticky bits.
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
  // Taken before any content is read, so a write made during the copy is not hidden behind a newer
  // modification time in the record.
  if (::fstat(in->get(), &status) != 0) return fail(Failure::last_system_error());
  CORVANE_TRY_LET(old, read_first_line(in->get()));
  CORVANE_TRY_LET(new_line, switched_first_line(old->line, expected_provider, new_provider));
  // Another provider than the expected one gives a result without a stream, before any temporary
  // is created.
  if (!*new_line) return PreparedRewrite{};

  CORVANE_TRY_LET(out,
                  AtomicStream::create(file, status.st_mode & 0777, 0777, TemporaryName::kShort));
  // The line ending is "\r\n" when the file holds a carriage return anywhere; the rest is only
  // known while streaming, so a carriage return found there starts the stream once more.
  bool carriage_return = old->line.find('\r') != std::string::npos;
  std::string new_head = std::move(**new_line);
  // The length without an ending, to which each round cuts the head back. A line of 300 bytes
  // becomes a head of 301 with "\n" and, if the pass is repeated, of 302 with "\r\n".
  const std::size_t line_size = new_head.size();
  Result<Streamed> streamed = Streamed{};
  // Runs at most twice: once carriage_return is set, stream_rest is no longer told to stop at one.
  for (;;) {
    new_head.resize(line_size);
    new_head.append(carriage_return ? "\r\n" : "\n");
    const std::string_view head[] = {new_head};
    streamed = stream_rest(in->get(), *old, head, *out, !carriage_return, nullptr,
                           digests == Digests::kWhole);
    if (!streamed) return fail(std::move(streamed.error()));
    if (!streamed->found_carriage_return) break;
    carriage_return = true;
    CORVANE_TRY(out->restart());
  }
  start_writeback(*out);
  std::string old_head = std::move(old->line);
  // The new head has an ending in every case, so a file whose only line lacks a line feed counts
  // as changed even if the line itself stays the same.
  if (old->has_line_feed) old_head.push_back('\n');
  // The rest is copied unchanged, so the bytes differ exactly when the first lines do.
  if (digests == Digests::kFirstLine) {
    // These digests cover the first lines with their endings, while the sizes still cover the
    // whole file. One object makes both, which relies on finish() leaving it ready for a new
    // digest.
    Sha256 digest;
    digest.update(old_head);
    streamed->before_sha256 = digest.finish();
    digest.update(new_head);
    streamed->after_sha256 = digest.finish();
  }
  return first_line_change(*streamed, status, std::move(old_head), std::move(new_head), *out);
}

// Puts `replacement` over `width` bytes at `offset` of the first line without parsing it. The
// offsets hold only for the file they were found in, so none is returned when device, inode, size
// or modification time differ, or when the slot does not fit the line. What the slot contains is
// not checked here.
Result<std::optional<PreparedRewrite>> prepare_known_slot_rewrite(const std::filesystem::path& file,
                                                                  const FileIdentity& expected,
                                                                  std::size_t offset,
                                                                  std::size_t width,
                                                                  std::string_view replacement) {
  CORVANE_TRY_LET(in, open_regular_file(file));
  struct stat status {};
  if (::fstat(in->get(), &status) != 0) return fail(Failure::last_system_error());
  const FileIdentity now{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                         modified_ns(status)};
  if (now != expected) return std::nullopt;
  CORVANE_TRY_LET(old, read_first_line(in->get()));
  std::string_view own = old->line;
  if (own.ends_with('\r')) own.remove_suffix(1);
  if (offset + width > own.size()) return std::nullopt;
  // These views point into old->line, which must therefore stay unmoved and unchanged until the
  // undo record is built.
  const std::string_view before = own.substr(0, offset);
  const std::string_view after = own.substr(offset + width);
  const std::string_view old_ending = std::string_view(old->line).substr(own.size());

  CORVANE_TRY_LET(out,
                  AtomicStream::create(file, status.st_mode & 0777, 0777, TemporaryName::kShort));
  bool carriage_return = old->line.find('\r') != std::string::npos;
  std::string_view ending;
  Result<Streamed> streamed = Streamed{};
  for (;;) {
    ending = carriage_return ? "\r\n" : "\n";
    const std::string_view head[] = {before, replacement, after, ending};
    streamed = stream_rest(in->get(), *old, head, *out, !carriage_return, nullptr, false);
    if (!streamed) return fail(std::move(streamed.error()));
    if (!streamed->found_carriage_return) break;
    carriage_return = true;
    CORVANE_TRY(out->restart());
  }
  start_writeback(*out);
  // Only the first lines are hashed, endings included, as for Digests::kFirstLine.
  Sha256 digest;
  digest.update(old->line);
  digest.update(old->has_line_feed ? "\n" : "");
  std::string before_sha256 = digest.finish();
  for (const std::string_view piece : {before, replacement, after, ending})
    digest.update(piece);
  std::string after_sha256 = digest.finish();

  FirstLineUndo undo;
  undo.prefix = offset;
  undo.new_length = before.size() + replacement.size() + after.size() + ending.size();
  const std::string old_end = std::string(old_ending) + (old->has_line_feed ? "\n" : "");
  // With equal endings only the slot differs. Otherwise the single replaced span must run from the
  // slot to the end of the line: offset 40, width 20 and a 100-byte line going from "\n" to "\r\n"
  // give an old middle of 61 bytes and, for a 20-byte replacement, a new one of 62 and a new
  // length of 102.
  if (old_end == ending) {
    undo.old_middle = own.substr(offset, width);
    undo.new_middle = replacement;
  } else {
    undo.old_middle = std::string(own.substr(offset)) + old_end;
    undo.new_middle = std::string(replacement) + std::string(after) + std::string(ending);
  }
  // Marked as changed without comparing, even if the replacement equals the old slot. The full
  // first lines are left empty; the undo record alone describes the change.
  PreparedRewrite prepared{
      SessionRewrite{
          true, std::move(before_sha256), std::move(after_sha256), {}, streamed->after_size},
      std::move(*out),
      true,
      {status.st_dev, status.st_ino, streamed->before_size, modified_ns(status)},
      {},
      std::move(undo)};
  return prepared;
}

// Reduces the change to the one span between the common start and the common end. "ab12cd\n" to
// "ab345cd\n" gives prefix 2, middles "12" and "345" and new length 8; equal heads give two empty
// middles.
FirstLineUndo first_line_undo(std::string_view old_head, std::string_view new_head) {
  std::size_t prefix = 0;
  while (prefix < old_head.size() && prefix < new_head.size() &&
         old_head[prefix] == new_head[prefix])
    ++prefix;
  std::size_t suffix = 0;
  // The suffix may use only what the prefix left over, so no byte is counted twice: "aa" to "aaa"
  // has prefix 2 and suffix 0, hence an empty old middle and a new middle "a".
  while (suffix < old_head.size() - prefix && suffix < new_head.size() - prefix &&
         old_head[old_head.size() - 1 - suffix] == new_head[new_head.size() - 1 - suffix])
    ++suffix;
  return {prefix, std::string(old_head.substr(prefix, old_head.size() - prefix - suffix)),
          std::string(new_head.substr(prefix, new_head.size() - prefix - suffix)), new_head.size()};
}

// `first_line` is written exactly as given, so it must bring its own line ending, and carriage
// returns in the rest do not matter. Unless whole digests are asked for, both digests stay empty
// here.
Result<PreparedRewrite> prepare_first_line_replacement(const std::filesystem::path& file,
                                                       std::string_view first_line,
                                                       const std::optional<MigratedBytes>& migrated,
                                                       Digests digests) {
  CORVANE_TRY_LET(in, open_regular_file(file));
  struct stat status {};
  if (::fstat(in->get(), &status) != 0) return fail(Failure::last_system_error());
  CORVANE_TRY_LET(old, read_first_line(in->get()));
  CORVANE_TRY_LET(out,
                  AtomicStream::create(file, status.st_mode & 0777, 0777, TemporaryName::kShort));
  std::optional<PrefixDigest> prefix;
  if (migrated) prefix.emplace(migrated->size);
  const std::string_view head[] = {first_line};
  CORVANE_TRY_LET(streamed, stream_rest(in->get(), *old, head, *out, false,
                                        prefix ? &*prefix : nullptr, digests == Digests::kWhole));
  std::string old_head = std::move(old->line);
  if (old->has_line_feed) old_head.push_back('\n');
  PreparedRewrite prepared =
      first_line_change(*streamed, status, std::move(old_head), std::string(first_line), *out);
  // A file shorter than the migrated size has no prefix digest, and an empty optional compares
  // unequal, giving false. Bytes appended after that size do not affect the answer.
  if (prefix) prepared.begins_as_migrated = prefix->finish() == migrated->sha256;
  return prepared;
}

namespace {

Result<SessionRewrite> committed(Result<PreparedRewrite> prepared) {
  if (!prepared) return fail(std::move(prepared.error()));
  // No stream means there is nothing to replace; the record is still returned. A failed commit
  // returns the failure instead of the record.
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
