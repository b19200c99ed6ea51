// Helpers of the node's start-up tests: a settings file whose folders all
// lie in a temporary folder, and a program runner that keeps standard output
// and standard error apart.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/postgres.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::test {

// What a node's settings file says beyond its folders.
struct NodeSettingsOptions {
  const PostgresServer* postgres = nullptr;  // none: no password, so the main routine cannot start
  std::string dbname = "tarnwickfell_mempool";
  std::uint16_t port = 9001;  // TESTNET_RPC_PORT
  std::string listen_ip;      // empty: the default
  int outgoing = 8;
};

// Writes DIR/settings.ini with every folder under DIR/data; gives its path.
inline std::filesystem::path write_node_settings(const std::filesystem::path& dir, const NodeSettingsOptions& o = {}) {
  const std::string data = (dir / "data").string();
  const std::filesystem::path path = dir / "settings.ini";
  std::string postgres = "user = postgres\ndbname = " + o.dbname + "\n";
  if (o.postgres)
    postgres = "host = " + o.postgres->host + "\nport = " + o.postgres->port + "\nuser = " + o.postgres->user +
               "\npassword = " + o.postgres->password + "\ndbname = " + o.dbname + "\n";
  write_file(path, "[Settings]\nLOG_LEVEL = info\nPUBLIC_IP = 198.18.0.1\nRPC_PORT = 8000\nTESTNET_RPC_PORT = " +
                   std::to_string(o.port) + "\n" + (o.listen_ip.empty() ? "" : "LISTEN_IP = " + o.listen_ip + "\n") +
                   "OUTGOING_CONNECTIONS = " + std::to_string(o.outgoing) + "\nINCOMING_CONNECTIONS = 16\n"
                   "[Paths]\nBLOCK_PATH = " + data + "/blocks\nTORRENT_PATH = " + data + "/torrents\nDB_PATH = " + data +
                   "/db\nWALLET_PATH = " + data + "/wallets\nWALLET_NAME = wallet.dat\nBALANCE_SHEET = " + data +
                   "/balances\nLOG_PATH = " + data + "/logs\n"
                   "[Piggyback]\n[Postgres-Testnet]\n" + postgres);
  return path;
}

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
inline std::uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline std::filesystem::path program_path(const std::string& name) {
  return std::filesystem::path(TW_BINARY_DIR) / "bin" / name;
}

using Environment = std::map<std::string, std::string>;

// Sets the variables in the calling process; for a child about to exec.
inline void apply_environment(const Environment& env) {
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
}

// Replaces the calling process (a child) by `program` with `args`.
inline int exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string arg0 = program.string();
  argv.push_back(arg0.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return 127;
}

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Runs `program` to its end with `env` added; standard input is `input`
// (then end of file), or /dev/null when there is none.
inline ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const Environment& env, const std::optional<std::string>& input = std::nullopt) {
  int out[2], err[2], in[2] = {-1, -1};
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  if (input && ::pipe(in) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal: nothing can prompt on one
    const int stdin_fd = input ? in[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(stdin_fd, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Only the duplicates stay: a daemon the program starts must not hold the pipes open.
    for (int fd : {stdin_fd, in[1], out[0], out[1], err[0], err[1]})
      if (fd > STDERR_FILENO) ::close(fd);
    apply_environment(env);
    ::_exit(exec_program(program, args));
  }
  ::close(out[1]);
  ::close(err[1]);
  if (input) {
    // Answers are short: they fit the pipe, so writing them before reading
    // cannot block; a program that ends without reading them is no failure.
    ::signal(SIGPIPE, SIG_IGN);
    ::close(in[0]);
    for (std::size_t done = 0; done < input->size();) {
      const ssize_t n = ::write(in[1], input->data() + done, input->size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  }
  ProgramRun run;
  run.out = read_all(out[0]);
  run.err = read_all(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace tarnwickfell::test
