// The wallet tools' path questions, path joining and whole text-file reads.
#include "client/file_prompt.hpp"

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "platform/line_editor.hpp"

namespace tarnwickfell::client {
namespace {

std::expected<std::string, std::string> edited_answer(std::string_view prompt, std::string_view failure_head) {
  auto line = platform::read_edited_line(prompt);
  if (!line) {
    // Each failure other than Other is reported as a cancelled input, without the caller's opening
    // words; only Other carries the editor's reason.
    if (line.error().failure != platform::LineEditFailure::Other) return std::unexpected(std::string(kInputCancelledText));
    return std::unexpected(std::string(failure_head) + line.error().text);
  }
  return std::string(base::trim_white_space(*line));
}

}  // namespace

std::expected<std::string, std::string> prompt_file_path(std::string_view prompt) {
  return edited_answer(prompt, "Failed to read file path: ");
}

std::expected<std::string, std::string> prompt_file_name(std::string_view prompt) {
  auto answer = edited_answer(prompt, "Failed to read filename: ");
  // The answer is already trimmed, so one of blanks alone counts as empty. Testing answer first
  // lets an editor failure through unchanged.
  if (answer && answer->empty()) return std::unexpected(std::string(kEmptyFileNameText));
  return answer;
}

// The joined path passes through utf8_lossy, so the result is valid UTF-8 text even when the bytes
// given are not.
std::string join_path_text(std::string_view folder, std::string_view name) {
  return base::utf8_lossy((std::filesystem::path(folder) / std::filesystem::path(name)).string());
}

std::expected<std::string, base::UserFileError> read_text_file(const std::filesystem::path& path,
                                                               const base::FileBound& bound) {
  auto text = base::read_user_file(path, bound);
  if (!text) return text;
  // The check covers the whole text before any of it is returned, so a caller receives either
  // valid UTF-8 or an error.
  if (!base::utf8_valid(*text)) {
    return std::unexpected(base::UserFileError{base::UserFileError::Cause::Unreadable, 0,
                                               "stream did not contain valid UTF-8"});
  }
  return text;
}

}  // namespace tarnwickfell::client
