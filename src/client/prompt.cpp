// Console questions of the tools: the visible line prompt over standard input
// and standard output.
#include "client/prompt.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fatal.hpp"
#include "base/utf8.hpp"

namespace tarnwickfell::client {
namespace {

std::string system_error_text() { return std::strerror(errno); }

// One line of standard input, its line break included; empty at the end of input.
std::string read_line() {
  std::string line;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin)) base::panic("Failed to read visible input: " + system_error_text());
      break;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return line;
}

}  // namespace

std::string prompt_visible_line(std::string_view prompt) {
  if (std::fwrite(prompt.data(), 1, prompt.size(), stdout) != prompt.size()) {
    base::panic("Failed to write to stdout: " + system_error_text());
  }
  if (std::fflush(stdout) != 0) base::panic("Failed to flush stdout: " + system_error_text());
  const std::string line = read_line();
  if (!base::utf8_valid(line)) base::panic("Failed to read visible input: stream did not contain valid UTF-8");
  return std::string(base::trim_white_space(line));
}

}  // namespace tarnwickfell::client
