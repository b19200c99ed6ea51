// The console line editor: one line read on the terminal with editing,
// file-name completion and a short history, or a plain line read when
// standard input is no terminal.
//
// read_edited_line shows the prompt and reads one line with libedit: Tab
// completes the word before the cursor from the file system ("~" standing
// for the home folder) up to the longest common prefix, a second Tab lists
// the candidates (asking first when there are more than 100). The history
// holds at most 100 entries, is cleared before every read and gets nothing
// added, so no state passes from one answer to the next. Ctrl-C while the
// line is read gives Interrupted (the terminal is restored by the editor);
// the end of the input gives EndOfInput. The line comes without its line end.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace tarnwickfell::platform {

enum class LineEditFailure { Interrupted, EndOfInput, Other };

struct LineEditError {
  LineEditFailure failure = LineEditFailure::Other;
  std::string text;  // the reason, for Other
};

std::expected<std::string, LineEditError> read_edited_line(std::string_view prompt);

}  // namespace tarnwickfell::platform
