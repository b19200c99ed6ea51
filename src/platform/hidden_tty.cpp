// Hidden console input on /dev/tty through termios, with the terminal
// settings restored on every exit path, signals included.
#include "platform/hidden_tty.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/os_error.hpp"

namespace tarnwickfell::platform {

namespace {

// What the signal handler needs to put the terminal back. Only one hidden
// read runs at a time in a process; the handler reads these plain values.
int g_tty_fd = -1;
termios g_saved_termios{};
constexpr std::array<int, 4> kRestoreSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[NSIG];

extern "C" void restore_tty_and_reraise(int sig) {
  if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);  // delivered with the previous disposition once we return
}

// Installs the handlers on construction; restores the terminal and the
// previous handlers on destruction.
class TerminalGuard {
 public:
  TerminalGuard(int fd, const termios& saved) {
    g_tty_fd = fd;
    g_saved_termios = saved;
    struct sigaction action {};
    action.sa_handler = restore_tty_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int sig : kRestoreSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kRestoreSignals) ::sigaction(sig, &action, &g_previous[sig]);
  }
  ~TerminalGuard() {
    ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
    for (int sig : kRestoreSignals) ::sigaction(sig, &g_previous[sig], nullptr);
    g_tty_fd = -1;
  }
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

std::expected<base::SecretString, std::string> read_hidden_tty_line(const std::function<void()>& ready) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  FdCloser closer(fd);
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::unexpected(os_error_text(errno));

  base::SecretString line;
  line.reserve(256);  // on the heap from the start, so the wiping allocator sees every byte
  {
    TerminalGuard guard(fd, saved);
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    hidden.c_lflag |= ICANON;
    if (::tcsetattr(fd, TCSANOW, &hidden) != 0) return std::unexpected(os_error_text(errno));
    if (ready) ready();
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_error_text(errno));
      if (n == 0) return std::unexpected("the console input ended before a line break");
      line.push_back(c);
      if (c == '\n') break;
    }
  }
  return line;
}

}  // namespace tarnwickfell::platform
