// Session files on disk: the metadata rewrite streamed through a temporary, putting a first line
// back, and the whole copies that manifests of earlier versions keep.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "failure.h"

namespace corvane {

struct SessionRewrite {
  bool changed = false;
  std::string before_sha256;     // of the bytes read (see Digests); empty when the provider did not
                                 // match
  std::string after_sha256;      // of the bytes written (equal to before when nothing changed)
  std::string old_first_line;    // as read, its line feed included
  std::uint64_t after_size = 0;  // bytes written
};

// The file a rewrite read: it may be replaced only while it is still that file with that length.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The modification time of a stat result, in nanoseconds.
std::int64_t modified_ns(const struct stat& status);

// How to take a rewritten first line back: the file's first line now (its line feed included) must
// be `new_length` bytes long with `new_middle` at `prefix`; `old_middle` goes back there. Only the
// bytes that differ are kept, a provider's slot for a switch.
struct FirstLineUndo {
  std::uint64_t prefix = 0;
  std::string old_middle;
  std::string new_middle;
  std::uint64_t new_length = 0;
};

// The undo of replacing `old_head` by `new_head` (each a first line with its ending).
FirstLineUndo first_line_undo(std::string_view old_head, std::string_view new_head);

// A rewrite written to its temporary and not yet in place: `stream` is set when the bytes change,
// for the caller to commit alone or in an AtomicBatch.
struct PreparedRewrite {
  SessionRewrite rewrite;
  std::optional<AtomicStream> stream;
  // Whether the file still begins with the bytes a migration left (see MigratedBytes); true when
  // there was nothing to check against.
  bool begins_as_migrated = true;
  FileIdentity read_as;        // the file and the bytes read
  std::string new_first_line;  // as written, its line ending included (empty from the known-slot
                               // rewrite, which never holds it)
  FirstLineUndo undo;
};

// What a migration wrote to a session file: its length and digest.
struct MigratedBytes {
  std::uint64_t size = 0;
  std::string sha256;
};

// What the digests of a rewrite cover: the whole file before and after, or only its first line
// (the rest is copied unchanged, and so is read and hashed no more than once), or none.
enum class Digests { kWhole, kFirstLine, kNone };

Result<PreparedRewrite> prepare_session_rewrite(const std::filesystem::path& file,
                                                std::string_view expected_provider,
                                                std::string_view new_provider,
                                                Digests digests = Digests::kWhole);

// The rewrite of a file whose first line was read and checked before, as the file `expected`: the
// `width` bytes from `offset` of that line (the provider's value and the white space after it)
// give way to `replacement`, and nothing else of the line changes (but its ending, as in
// rewrite_session_meta_if_provider); nothing is parsed, the line is held once. None when the file
// is no longer the one read then, for the caller to take the parsing road. The digests are those
// of the first line.
Result<std::optional<PreparedRewrite>> prepare_known_slot_rewrite(const std::filesystem::path& file,
                                                                  const FileIdentity& expected,
                                                                  std::size_t offset,
                                                                  std::size_t width,
                                                                  std::string_view replacement);

// `first_line` in front of the file's later lines (see replace_first_line). With `migrated`, the
// file's first `migrated->size` bytes are checked against its digest on the way: a file the
// migration left that has only had lines appended still begins with them.
Result<PreparedRewrite> prepare_first_line_replacement(
    const std::filesystem::path& file, std::string_view first_line,
    const std::optional<MigratedBytes>& migrated = std::nullopt, Digests digests = Digests::kWhole);

// rewrite_session_meta_if_provider applied to the file in place: only the first line is held in
// memory, the rest is streamed into an atomic temporary that keeps the file's mode and replaces
// the file by rename when the bytes differ. Failures are those of the rewrite or the system error.
Result<SessionRewrite> rewrite_session_file(const std::filesystem::path& file,
                                            std::string_view expected_provider,
                                            std::string_view new_provider);

// `first_line` (its line ending included) in front of the bytes after the file's current first
// line, streamed through an atomic temporary that keeps the file's mode: a rewritten first line
// goes back without a copy of the file, and lines appended since stay. The digests are those of
// the bytes read and written; nothing is written when they are equal.
Result<SessionRewrite> replace_first_line(const std::filesystem::path& file,
                                          std::string_view first_line);

// SHA-256 of a file's bytes, read in chunks.
Result<std::string> file_sha256(const std::filesystem::path& file);

// Puts `copy` back over `file` (through an atomic temporary, with the copy's mode) when the copy's
// bytes have the digest `sha256`; false, and `file` untouched, when they do not.
Result<bool> put_back_verified_copy(const std::filesystem::path& copy,
                                    const std::filesystem::path& file, std::string_view sha256);

}  // namespace corvane
