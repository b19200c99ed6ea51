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

// The whole file as text, or the system's reason.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tarnwickfell::client
