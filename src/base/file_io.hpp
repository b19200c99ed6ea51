// Whole files: a file named by a user, read in one piece only when it is a
// regular file within the size its kind can have; and a new file that must
// appear whole or not at all, never over another one (a fsynced temporary
// file linked into place).
//
// read_user_file opens the path without waiting (O_NONBLOCK, so a FIFO never
// blocks the open) and close-on-exec, checks the opened file with fstat (a
// regular file only: a folder, a FIFO, a device or a socket is refused before
// a byte is read) and its size against the bound of its kind, then reads at
// most bound + 1 bytes, so a file that grows after the check is refused too
// and never read further. The error says why: the system's reason when the
// file cannot be opened or read, or a sentence naming the file and, for a
// size, the limit ("PATH is larger than N bytes, the most a KIND can be").
// read_user_file_head reads the first bytes of a regular file, whatever its
// size, with the same checks of what the path names. open_user_file makes the
// same checks and hands the opened file over for a streamed read, which never
// reads more than bound + 1 bytes (too_large() then tells).
//
// Abstraction. write_new_file puts `bytes` at `path` only when nothing is
// there yet; replace_file puts them there whether or not a file is there. The
// bytes go to an unnamed file in the same folder (O_TMPFILE, created with the
// given mode, never wider), which is fsynced and then linked to the path, so
// a writer killed at any step leaves no file behind. link fails rather than
// replace what is there: write_new_file leaves an existing file (or a folder,
// or a link) at the path untouched even when it appears while the new file is
// being written. replace_file renames the new file over an existing one; for
// the moment between its link and its rename the file has a hidden name
// (".NAME.NUMBER.new", the writer's process id in the number). The folder is
// fsynced after the link, so the new name survives a crash. Where the file
// system has no unnamed files, a hidden file beside the path takes its place
// (".NAME.PID.XXXXXX"), removed on every failure. A writer killed while such
// a name exists leaves it behind; every write in the folder starts by
// removing the names of writers that are gone, whatever their target.
//
// Contract. On any failure nothing is left at the path but what was there;
// the error says at which stage it failed (the folder or the temporary file
// could not be made, the bytes could not be written and synced, or something
// already exists at the path) with the system's reason. Missing folders are
// never created.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tarnwickfell::base {

struct NewFileError {
  enum class Stage { Create, Write, Exists };
  Stage stage = Stage::Create;
  std::string reason;  // the system's description
  int os_error = 0;    // its errno
};

// A kind of file read from a user's path: its name in messages ("wallet
// file") and the largest size a file of that kind can have.
struct FileBound {
  std::string_view kind;
  std::size_t max_bytes = 0;
};

struct UserFileError {
  enum class Cause { Unreadable, Folder, NotRegular, TooLarge };
  Cause cause = Cause::Unreadable;
  int os_error = 0;  // the errno of an Unreadable file
  std::string text;  // the system's reason, or the sentence naming the file
  // A file refused for what it is (not a regular file, too large), not for a failed open or read.
  bool refused() const { return cause != Cause::Unreadable; }
};

// A checked user file, open for reading; closed on destruction.
class UserFile {
 public:
  // `limit`: the most bytes read_some hands out (the bound + 1).
  UserFile(int fd, std::uint64_t size, std::uint64_t limit) : fd_(fd), limit_(limit), size_(size) {}
  UserFile(UserFile&& other) noexcept;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  UserFile& operator=(UserFile&&) = delete;
  ~UserFile();

  int fd() const { return fd_; }
  // The size fstat stated when the file was opened.
  std::uint64_t size() const { return size_; }
  // Up to into.size() bytes (0 at the end, or once bound + 1 bytes were read); the errno on failure.
  std::expected<std::size_t, int> read_some(std::span<char> into);
  // More bytes were read than the bound allows: the file grew after the check.
  bool too_large() const { return limit_ != UINT64_MAX && read_ >= limit_; }

 private:
  int fd_ = -1;
  std::uint64_t limit_ = UINT64_MAX;
  std::uint64_t size_ = 0;
  std::uint64_t read_ = 0;
};

std::expected<std::string, UserFileError> read_user_file(const std::filesystem::path& path, const FileBound& bound);
std::expected<UserFile, UserFileError> open_user_file(const std::filesystem::path& path, const FileBound& bound);
std::expected<std::string, UserFileError> read_user_file_head(const std::filesystem::path& path, std::size_t bytes,
                                                              std::string_view kind);

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, ByteView bytes, mode_t mode);
std::expected<void, NewFileError> replace_file(const std::filesystem::path& path, ByteView bytes, mode_t mode);

// For tests only: a function called at each step of a write (the file made,
// the bytes written, the bytes synced, a replacing file given its hidden
// name), so that a test can end the writer there. No program sets it.
namespace testing {
enum class WriteStep { Created, Written, Synced, Linked };
using WriteStepHook = void (*)(WriteStep);
void set_write_step_hook(WriteStepHook hook);
}  // namespace testing

}  // namespace tarnwickfell::base
