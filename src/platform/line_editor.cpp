// The console line editor over libedit's readline interface, with a plain
// line read for input that is no terminal.
#include "platform/line_editor.hpp"

#include <editline/readline.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/user_exit.hpp"
#include "platform/os_error.hpp"

namespace tarnwickfell::platform {
namespace {

constexpr int kHistoryLimit = 100;
constexpr int kCompletionQueryItems = 100;

volatile sig_atomic_t g_interrupted = 0;
extern "C" void note_interrupt(int) { g_interrupted = 1; }

// Catches Ctrl-C for the time of one read; no SA_RESTART, so the editor's
// read returns and the read ends as interrupted.
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptGuard() { ::sigaction(SIGINT, &previous_, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

std::expected<std::string, LineEditError> read_plain_line(std::string_view prompt) {
  // A prompt that cannot be shown ends the program as every question's does.
  base::write_prompt(prompt);
  std::string line;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin)) {
        const int e = errno;
        std::clearerr(stdin);
        if (g_interrupted || e == EINTR) return std::unexpected(LineEditError{LineEditFailure::Interrupted, {}});
        return std::unexpected(LineEditError{LineEditFailure::Other, os_error_text(e)});
      }
      if (line.empty()) return std::unexpected(LineEditError{LineEditFailure::EndOfInput, {}});
      return line;
    }
    if (c == '\n') return line;
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::expected<std::string, LineEditError> read_edited_line(std::string_view prompt) {
  InterruptGuard guard;
  if (::isatty(STDIN_FILENO) == 0) return read_plain_line(prompt);
  std::fflush(stdout);
  // A fresh state for every question: empty history, file-name completion.
  clear_history();
  stifle_history(kHistoryLimit);
  rl_completion_query_items = kCompletionQueryItems;
  rl_attempted_completion_function = nullptr;
  rl_completion_entry_function = nullptr;  // the default: file names
  const std::string prompt_text(prompt);
  errno = 0;
  char* line = readline(prompt_text.c_str());
  const int read_errno = errno;
  if (line == nullptr) {
    if (g_interrupted || read_errno == EINTR) {
      std::fputs("\n", stdout);
      return std::unexpected(LineEditError{LineEditFailure::Interrupted, {}});
    }
    return std::unexpected(LineEditError{LineEditFailure::EndOfInput, {}});
  }
  std::string out(line);
  std::free(line);
  if (g_interrupted) return std::unexpected(LineEditError{LineEditFailure::Interrupted, {}});
  return out;
}

}  // namespace tarnwickfell::platform
