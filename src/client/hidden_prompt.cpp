// The hidden wallet-key prompt over the terminal layer of the platform.
#include "client/hidden_prompt.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/user_exit.hpp"
#include "base/utf8.hpp"
#include "platform/hidden_tty.hpp"
#include "platform/os_error.hpp"

namespace tarnwickfell::client {

namespace {

// Repeats until the whole text is written, since write may accept only part of it. Any failure
// ends the process, so callers have no result to check.
void write_stdout(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    // An interrupted call wrote nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so it is reported as EIO; treating it as progress would loop
    // forever.
    if (n <= 0) base::exit_with_message("Failed to write to stdout: " + platform::os_error_text(n < 0 ? errno : EIO),
                              base::kExitOutputFailed);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<base::SecretString> clean_hidden_line(std::string_view line) {
  // The line ending goes first, "\n" and then "\r", so both forms of it are covered.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Drops everything up to the last kill character (Ctrl-U), as a terminal would: "abc", the
  // character and "def" leave "def". This comes before the UTF-8 check, so bytes the user
  // discarded cannot make the line fail.
  if (const auto kill = line.rfind('\x15'); kill != std::string_view::npos) line.remove_prefix(kill + 1);
  if (!base::utf8_valid(line)) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(line);
  base::SecretString out;
  out.reserve(trimmed.size() + 16);  // on the heap, so the wipe covers it
  out.assign(trimmed.data(), trimmed.size());
  return out;
}

std::expected<base::SecretString, std::string> read_hidden_answer(std::string_view prompt,
                                                                  std::string_view empty_text) {
  for (;;) {
    // Whatever the stream buffer holds goes first; the prompt itself is
    // written straight to the descriptor, so it is out before the read.
    if (std::fflush(stdout) != 0)
      base::exit_with_message("Failed to flush stdout: " + platform::os_error_text(errno), base::kExitOutputFailed);
    // The prompt is passed as a callback, which leaves it to the terminal layer to choose the
    // moment it is written.
    auto line = platform::read_hidden_tty_line([prompt] { write_stdout(prompt); });
    if (!line) return std::unexpected("Failed to read hidden input: " + line.error());
    write_stdout("\n");
    auto key = clean_hidden_line(std::string_view(line->data(), line->size()));
    // A line that is not valid UTF-8 ends the question with an error, whereas an empty one shows
    // empty_text and asks again.
    if (!key) return std::unexpected("Failed to read hidden input: " + std::string(kHiddenInputNotText));
    if (!key->empty()) return std::move(*key);
    write_stdout(std::string(empty_text) + "\n\n");
  }
}

// For callers that cannot go on without an answer: a failure exits the process with its text, so a
// return always brings a key that is not empty. read_hidden_answer leaves that decision to its
// caller.
base::SecretString prompt_hidden_line(std::string_view prompt, std::string_view empty_text) {
  auto answer = read_hidden_answer(prompt, empty_text);
  if (!answer) base::exit_with_message(answer.error(), kExitRefusedInput);
  return std::move(*answer);
}

}  // namespace tarnwickfell::client
