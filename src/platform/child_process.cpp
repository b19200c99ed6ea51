// Child programs by fork and exec: environment built before the fork, the
// user switch and descriptor set-up in the child, pipes drained by poll.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

extern char** environ;

namespace tarnwickfell::platform {
namespace {

struct Identity {
  uid_t uid;
  gid_t gid;
};

std::expected<std::optional<Identity>, std::string> identity_of(const std::optional<std::string>& user) {
  if (!user) return std::optional<Identity>{};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = ::getpwnam_r(user->c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0) return std::unexpected("cannot look up user " + *user + ": " + os_error_text(rc));
  if (!found) return std::unexpected("no system user named " + *user);
  return std::optional<Identity>(Identity{found->pw_uid, found->pw_gid});
}

// The environment block: the caller's, with the options applied.
std::vector<base::SecretString> environment(const ChildOptions& options) {
  std::vector<base::SecretString> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool dropped = options.set.contains(std::string(name)) ||
                         std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end();
    if (!dropped) out.emplace_back(entry);
  }
  for (const auto& [name, value] : options.set) {
    base::SecretString entry(name.begin(), name.end());
    entry += "=";
    entry += value;
    out.push_back(std::move(entry));
  }
  return out;
}

// The pointer arrays exec takes, built before the fork (the child must not
// allocate).
struct ExecArrays {
  std::vector<char*> argv, envp;
  ExecArrays(const std::vector<std::string>& argv_text, std::vector<base::SecretString>& env_text) {
    for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// In the child: only async-signal-safe calls until exec. A failure before or
// at the exec writes its errno to `report_fd`.
[[noreturn]] void exec_child(const ExecArrays& exec, const std::optional<Identity>& identity, int in_fd, int out_fd,
                             int err_fd, int report_fd) {
  auto fail = [report_fd] {
    const int error = errno;
    if (report_fd >= 0) (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  };
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(in_fd, STDIN_FILENO) < 0) fail();
  if (out_fd >= 0 && ::dup2(out_fd, STDOUT_FILENO) < 0) fail();
  if (err_fd >= 0 && ::dup2(err_fd, STDERR_FILENO) < 0) fail();
  if (identity) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(identity->gid) != 0 || ::setuid(identity->uid) != 0) fail();
    if (::chdir("/") != 0) fail();
  }
  ::execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
  fail();
  ::_exit(127);
}

}  // namespace

std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return std::unexpected(std::string("no program given"));
  auto identity = identity_of(options.as_user);
  if (!identity) return std::unexpected(identity.error());
  auto env = environment(options);

  int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_check[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(errno));
  if (options.capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0))
    return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(errno));
  if (::pipe2(exec_check, O_CLOEXEC) != 0) return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(errno));

  const ExecArrays exec(argv, env);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(errno));
  if (pid == 0) exec_child(exec, *identity, in_pipe[0], out_pipe[1], err_pipe[1], exec_check[1]);
  ::close(in_pipe[0]);
  ::close(exec_check[1]);
  if (options.capture) {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
  }
  // The check pipe closes at a successful exec; a failed start sends errno.
  int start_error = 0;
  ssize_t got;
  while ((got = ::read(exec_check[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
  }
  ::close(exec_check[0]);
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    ::close(in_pipe[1]);
    if (options.capture) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(start_error));
  }

  ChildResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  pollfd fds[3] = {{options.capture ? out_pipe[0] : -1, POLLIN, 0},
                   {options.capture ? err_pipe[0] : -1, POLLIN, 0},
                   {in_fd, POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  ::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    if (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0) break;
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(fds[2].fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = options.input.size();
      if (written == options.input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::expected<void, std::string> start_background_child(const std::vector<std::string>& argv,
                                                        const ChildOptions& options, const std::string& log_file) {
  if (argv.empty()) return std::unexpected(std::string("no program given"));
  auto identity = identity_of(options.as_user);
  if (!identity) return std::unexpected(identity.error());
  auto env = environment(options);
  const ExecArrays exec(argv, env);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(errno));
  if (pid == 0) {
    // A grandchild in a session of its own: the program outlives the tool
    // and is never the tool's zombie.
    if (::setsid() < 0) ::_exit(1);
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild > 0 ? 0 : 1);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (identity->has_value()) {
      if (::setgroups(0, nullptr) != 0 || ::setgid((*identity)->gid) != 0 || ::setuid((*identity)->uid) != 0)
        ::_exit(126);
    }
    const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (null_fd < 0 || log_fd < 0) ::_exit(126);
    exec_child(exec, std::nullopt, null_fd, log_fd, log_fd, -1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("cannot start " + argv[0] + " in the background");
  return {};
}

}  // namespace tarnwickfell::platform
