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
// size, with the same checks of what the path names.
//
// Abstraction. write_new_file puts `bytes` at `path` only when nothing is
// there yet. The bytes go to a temporary file in the same folder (created
// with the given mode, never wider), which is fsynced and then hard-linked
// to the path; link() fails rather than replace what is there, so an
// existing file (or a folder, or a link) at the path is left untouched even
// when it appears while the new file is being written. The folder is
// fsynced after the link, so the new name survives a crash.
//
// Contract. On any failure the temporary file is removed and nothing is left
// at the path; the error says at which stage it failed (the folder or the
// temporary file could not be made, the bytes could not be written and
// synced, or something already exists at the path) with the system's reason.
// Missing folders are never created.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tarnwickfell::base {

struct NewFileError {
  enum class Stage { Create, Write, Exists };
  Stage stage = Stage::Create;
  std::string reason;  // the system's description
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

std::expected<std::string, UserFileError> read_user_file(const std::filesystem::path& path, const FileBound& bound);
std::expected<std::string, UserFileError> read_user_file_head(const std::filesystem::path& path, std::size_t bytes,
                                                              std::string_view kind);

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, ByteView bytes, mode_t mode);

}  // namespace tarnwickfell::base
