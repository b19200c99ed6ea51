// Lookup tool programs run as child processes: their standard output, standard
// error and exit status; and the network namespace the tests run in.
//
// Tools accept only publicly routable node addresses, so the test process
// enters a network namespace of its own (with a user namespace when not
// root) before any thread starts, with 198.18.0.1 and 198.18.0.2 on its
// loopback; the children it starts share it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string_view>
#include <string>
#include <vector>

#include "support/net_namespace.hpp"

namespace tarnwickfell::tools::testing {

inline constexpr const char* kServerIp = "198.18.0.1";
inline constexpr const char* kScriptedIp = "198.18.0.2";

inline bool enter_test_namespace() {
  if (!test::enter_loopback_namespace({kServerIp, kScriptedIp})) return false;
  // The test cluster's loopback port is outside the namespace; its socket
  // folder is not.
  if (const char* socket = std::getenv("TARNWICKFELL_TEST_PGSOCKET"); socket && *socket)
    ::setenv("TARNWICKFELL_TEST_PGHOST", socket, 1);
  return true;
}

// Sanitizer builds of the tools: g++ 12 frees Asio's coroutine frames through
// the global operator delete, which ASan takes for a malloc/delete mismatch.
inline constexpr std::string_view kChildAsanOptions = "ASAN_OPTIONS=alloc_dealloc_mismatch=0";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string tool_path(const std::string& name) { return std::string(TW_BINARY_DIR) + "/bin/" + name; }

// Runs the tool with `args` and exactly the environment `env` (PATH added),
// standard input from /dev/null (or `input`, then its end); waits for its end.
inline ToolRun run_tool(const std::string& name, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input = {}) {
  std::vector<std::string> argv_text{name};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text{"PATH=/usr/bin:/bin", std::string(kChildAsanOptions)};
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const std::string path = tool_path(name);

  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(input.empty() ? null_fd : in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  // The answers are short (well below a pipe's buffer): written at once.
  if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  ToolRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, 60'000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace tarnwickfell::tools::testing
