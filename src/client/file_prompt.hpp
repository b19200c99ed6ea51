// Paths typed or given to the wallet tools: the file-path and file-name
// questions in the line editor, joining a folder and a file name, and
// reading a named text file whole.
//
// prompt_file_path shows the prompt in the line editor (file-name
// completion) and gives the answer trimmed, an empty answer included; Ctrl-C
// or the end of the input gives "Input cancelled", another editor failure
// "Failed to read file path: " and the editor's reason. prompt_file_name is
// the same question for a file name: its other failure reads "Failed to read
// filename: ", and a blank answer is "Filename cannot be empty".
//
// join_path_text joins as the file system does (one separator, an absolute
// name replaces the folder, an empty folder leaves the name alone). A leading
// "~" is expanded by expand_home (account_input.hpp).
//
// read_text_file reads a file the user named through base::read_user_file:
// a regular file within the bound of its kind, else refused unread.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kInputCancelledText = "Input cancelled";
inline constexpr std::string_view kEmptyFileNameText = "Filename cannot be empty";

std::expected<std::string, std::string> prompt_file_path(std::string_view prompt);
std::expected<std::string, std::string> prompt_file_name(std::string_view prompt);

std::string join_path_text(std::string_view folder, std::string_view name);

// The whole file as UTF-8 text; "stream did not contain valid UTF-8" (an
// Unreadable error) when it is not.
std::expected<std::string, base::UserFileError> read_text_file(const std::filesystem::path& path,
                                                               const base::FileBound& bound);

}  // namespace tarnwickfell::client
