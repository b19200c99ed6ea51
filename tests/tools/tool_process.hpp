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
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <map>
#include <string_view>
#include <string>
#include <vector>

#include "support/net_namespace.hpp"
#include "support/pty_dialogue.hpp"
#include "support/pty_session.hpp"

namespace tarnwickfell::tools::testing {

inline constexpr const char* kServerIp = "198.18.0.1";
inline constexpr const char* kScriptedIp = "198.18.0.2";

// Entered once per process, whichever test file asks first.
inline bool enter_test_namespace() {
  static const bool entered = [] {
    if (!test::enter_loopback_namespace({kServerIp, kScriptedIp})) return false;
    // The test cluster's loopback port is outside the namespace; its socket
    // folder is not.
    if (const char* socket = std::getenv("TARNWICKFELL_TEST_PGSOCKET"); socket && *socket)
      ::setenv("TARNWICKFELL_TEST_PGHOST", socket, 1);
    return true;
  }();
  return entered;
}

// Sanitizer builds of the tools: g++ 12 frees Asio's coroutine frames through
// the global operator delete, which ASan takes for a malloc/delete mismatch.
inline constexpr std::string_view kChildAsanOptions = "ASAN_OPTIONS=alloc_dealloc_mismatch=0";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
  long max_rss_kb = 0;     // the child's peak resident memory
  bool timed_out = false;  // still running at its time bound, and killed
};

// What a run may use: an address-space limit (0: the test's own), as a
// container or a service's limits set it; and the time after which a tool
// still running is taken for hung and killed.
struct RunLimits {
  rlim_t address_space = 0;
  int seconds = 300;
};

inline std::string tool_path(const std::string& name) { return std::string(TW_BINARY_DIR) + "/bin/" + name; }

// The system's programs in build/bin, sorted: every one but the benchmark
// runner and the local-network harness (their output is read by scripts).
inline std::vector<std::string> system_programs() {
  static const std::set<std::string> harness = {
      "tarnwickfell_bench",           "tarnwickfell_devnet_call",  "tarnwickfell_devnet_probe",
      "tarnwickfell_devnet_registry", "tarnwickfell_devnet_seed", "tarnwickfell_devnet_wallets"};
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TW_BINARY_DIR) + "/bin")) {
    const std::string name = entry.path().filename().string();
    if (!harness.contains(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The program, arguments and environment of one tool run, built before a
// fork so that the child only has to exec it: `env` exactly, with PATH and
// the sanitizer option added.
struct ToolCommand {
  ToolCommand(const std::string& name, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env)
      : path(tool_path(name)) {
    argv_text.push_back(name);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    env_text = {"PATH=/usr/bin:/bin", std::string(kChildAsanOptions)};
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
  ToolCommand(const ToolCommand&) = delete;
  ToolCommand& operator=(const ToolCommand&) = delete;
  // Replaces the calling (child) process; returns only when the exec failed.
  void exec() const { ::execve(path.c_str(), argv.data(), envp.data()); }

  std::string path;
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
};

// Where a tool's standard output goes: a pipe the test reads, a full disk,
// or nowhere (the descriptor closed).
enum class Stdout { Pipe, DevFull, Closed };

// Runs the tool with `args` and exactly the environment `env` (PATH added),
// standard input `input` (a pipe closed after it; empty: /dev/null), in the
// folder `cwd` (empty: this process's), its standard output to `sink`; waits
// for its end. The tool runs in a session of its own, without a controlling
// terminal, as under a scheduler: a question it would ask on /dev/tty finds
// no terminal.
inline ToolRun run_tool(const std::string& name, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input = {},
                        const std::string& cwd = {}, Stdout sink = Stdout::Pipe, const RunLimits& limits = {}) {
  const ToolCommand command(name, args, env);

  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (limits.address_space != 0) {
      const rlimit space{limits.address_space, limits.address_space};
      if (::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(127);
    }
    const int in_fd = input.empty() ? ::open("/dev/null", O_RDONLY) : in_pipe[0];
    ::dup2(in_fd, STDIN_FILENO);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (sink == Stdout::Pipe) ::dup2(out_pipe[1], STDOUT_FILENO);
    if (sink == Stdout::DevFull) ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
    if (sink == Stdout::Closed) ::close(STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    command.exec();
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  // The answers fit the pipe's buffer: written at once, then the end of input.
  ::signal(SIGPIPE, SIG_IGN);  // a tool that ended early closed its input
  if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  ToolRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
  while (open_fds > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || ::poll(fds, 2, static_cast<int>(left)) <= 0) {
      siginfo_t ended{};
      run.timed_out = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      ended.si_pid == 0;
      break;
    }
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
  if (run.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.max_rss_kb = usage.ru_maxrss;
  return run;
}

// A tool started on a terminal of its own (standard error kept apart), with
// `args` and exactly the environment `env` (PATH, TERM=dumb added), its
// command made before the fork.
class TerminalTool {
 public:
  TerminalTool(const std::string& name, const std::vector<std::string>& args,
               std::map<std::string, std::string> env)
      : command_(name, args, with_dumb_terminal(std::move(env))) {
    tty_ = std::make_unique<test::PtySession>(
        [this] {
          command_.exec();
          return 127;
        },
        true);
  }
  test::PtySession& tty() { return *tty_; }
  // Waits for `prompt`, then types `answer` and Enter.
  bool answer(std::string_view prompt, std::string_view answer) {
    if (!tty_->wait_for(prompt)) return false;
    tty_->send(std::string(answer) + "\r");
    return true;
  }
  // Waits for the end: the exit status, standard output as the terminal
  // showed it (line ends as "\r\n") and standard error.
  ToolRun finish() {
    ToolRun run;
    run.status = tty_->wait_exit().value_or(-1);
    run.out = tty_->output();
    run.err = tty_->error_output();
    return run;
  }

 private:
  static std::map<std::string, std::string> with_dumb_terminal(std::map<std::string, std::string> env) {
    env.emplace("TERM", "dumb");
    return env;
  }

  ToolCommand command_;
  std::unique_ptr<test::PtySession> tty_;
};

}  // namespace tarnwickfell::tools::testing
