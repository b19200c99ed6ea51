// Whole files: read in one piece, and a new file that must appear whole or
// not at all, never over another one (a fsynced temporary file linked into place).
//
// read_whole_file gives the file's bytes, or the system's description of why
// it cannot be opened or read (a folder included).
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

#include <expected>
#include <filesystem>
#include <string>

#include "base/bytes.hpp"

namespace tarnwickfell::base {

struct NewFileError {
  enum class Stage { Create, Write, Exists };
  Stage stage = Stage::Create;
  std::string reason;  // the system's description
};

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, ByteView bytes, mode_t mode);

}  // namespace tarnwickfell::base
