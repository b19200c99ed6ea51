// The user's failures: their text on standard error and the program's status;
// the checked write of the program's output.
#include "base/user_exit.hpp"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnwickfell::base {
namespace {

// Runs before main in every program that links this module.
const bool standard_streams_held = [] {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return true;
}();

}  // namespace

void exit_with_message(std::string_view text, int status) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(status);
}

void exit_output_failed(int os_error) {
  // What is still buffered could never be written: drop it rather than have
  // exit_with_message's flush try again.
  __fpurge(stdout);
  exit_with_message("Failed to write to stdout: " + std::string(std::strerror(os_error)), kExitOutputFailed);
}

void write_prompt(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) exit_output_failed(errno != 0 ? errno : EIO);
  if (std::fflush(stdout) != 0) {
    const std::string reason = std::strerror(errno != 0 ? errno : EIO);
    __fpurge(stdout);
    exit_with_message("Failed to flush stdout: " + reason, kExitOutputFailed);
  }
}

void write_checked(std::FILE* stream, std::string_view text) {
  (void)standard_streams_held;
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
  if (written || stream != stdout) return;
  exit_output_failed(errno != 0 ? errno : EIO);
}

}  // namespace tarnwickfell::base
