// Child processes for tests: one on a pseudo-terminal (its controlling
// terminal, standard input and output; standard error optionally kept apart
// in a pipe), and one running as the user nobody.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwickfell::test {

class PtySession {
 public:
  // Forks; the child runs `body` and exits with its result without running
  // the parent's exit handlers.
  explicit PtySession(const std::function<int()>& body, bool separate_stderr = false) {
    int err_pipe[2] = {-1, -1};
    if (separate_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) return;
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (separate_stderr) ::dup2(err_pipe[1], STDERR_FILENO);
      std::fflush(nullptr);
      const int code = body();
      std::fflush(nullptr);
      ::_exit(code);
    }
    if (separate_stderr) {
      ::close(err_pipe[1]);
      err_fd_ = err_pipe[0];
    }
  }
  ~PtySession() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

  // Reads terminal output until `text` has appeared after what earlier waits
  // consumed, or `timeout` passed.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto at = output_.find(text, consumed_); at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
  }
  void send(std::string_view text) const {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Waits for the child to end; its exit code, or 128 + signal number.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      read_some(20);
    }
    while (read_some(50)) {
    }
    return exit_code_;
  }
  // Everything the child wrote on the terminal so far.
  const std::string& output() const { return output_; }
  // The child's standard error, read to its end (call after wait_exit).
  std::string error_output() {
    std::string err;
    char buffer[4096];
    while (err_fd_ >= 0) {
      const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      err.append(buffer, static_cast<std::size_t>(n));
    }
    return err;
  }
  // The terminal's current local flags, as the child's side sees them.
  tcflag_t local_flags() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t.c_lflag;
  }
  // Waits until the child has cleared `flags` on its terminal (ICANON: a line
  // editor holds it; ECHO: hidden input), so that a key sent next reaches the
  // question instead of the mode switch before it.
  bool wait_local_flags_cleared(tcflag_t flags, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((local_flags() & flags) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::usleep(5'000);
    }
    return true;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int err_fd_ = -1;
  std::optional<int> exit_code_;
  std::string output_;
  std::size_t consumed_ = 0;
};

// Runs `body` in a forked child as the user `nobody`; its exit code (200
// when there is no such user, 201 when the switch failed).
inline int run_as_nobody(const std::function<int()>& body) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return 200;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(201);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tarnwickfell::test
