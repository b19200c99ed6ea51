// The signed transaction file: where a maker puts its one transaction, how
// the file is named and laid out, and how it reaches the disk.
//
// Layout. The file "./transactions/<hash>.json" (relative to the working
// folder) holds one JSON object in the two-space indented form, members in
// insertion order, no line feed after the closing brace. The hash in the
// name is the text of the object's "hash" member.
//
// Contract. write_transaction_file creates "./transactions" with its missing
// parents, writes the text into a temporary file in that folder, fsyncs it
// and renames it over "<hash>.json": a reader sees either the earlier file of
// that name or the whole new one, never a part. Every failure is returned
// with its step and the system's reason; nothing is left behind but a
// possibly created folder.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/json.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kTransactionsFolder = "./transactions";

enum class FileStep { Folder, Write };

struct FileFailure {
  FileStep step = FileStep::Write;
  std::string reason;
};

// The message texts of one writer, each followed by the reason and a line feed.
struct FileTexts {
  std::string_view folder = "Failed to create directory: ";
  std::string_view write = "Failed to write file: ";
  std::string message(const FileFailure& failure) const;
};

// "./transactions/<hash>.json".
std::filesystem::path transaction_file_path(std::string_view hash);

// Writes `text` as the file of `hash`; the path written on success.
std::expected<std::filesystem::path, FileFailure> write_transaction_file(std::string_view hash, std::string_view text);

// The largest transaction file: one record's members in the indented form.
// The longest record (two 1,332-digit signatures, a 1,794-digit public key,
// a few 64-digit hashes, texts of at most a few hundred bytes, even if every
// character of them were written as a six-character escape) stays below
// 16 KiB; 64 KiB is four times that.
inline constexpr base::FileBound kTransactionFileBound{"transaction file", std::size_t{64} << 10};

// The whole file as text (base::read_user_file: a regular file within
// `bound`), or the system's reason with its number ("... (os error N)") or
// the refusal naming the file.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        const base::FileBound& bound);

}  // namespace tarnwickfell::client
