// A private PostgreSQL cluster for the benchmarks, started once per run with
// scripts/pg-cluster unless the environment names a server.
#include "bench_postgres.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace tarnwickfell::bench {
namespace {

// A run stopped by a signal (a Ctrl-C, a TERM from a job's time limit) never
// reaches the exit handlers: the handler stops the cluster itself, through a
// command made before any signal could come (fork, exec and waitpid are safe
// in a handler), and then ends the run by the same signal.
char stop_shell[] = "/bin/sh";
char stop_flag[] = "-c";
std::string stop_command;
char* stop_argv[] = {stop_shell, stop_flag, nullptr, nullptr};

extern "C" void stop_cluster_on_signal(int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(stop_shell, stop_argv);
    ::_exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void stop_on_signals(const std::string& command) {
  stop_command = command;
  stop_argv[2] = stop_command.data();
  struct sigaction action {};
  action.sa_handler = stop_cluster_on_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

class PrivateCluster {
 public:
  // Started and ready, or not (then `server` stays empty).
  PrivateCluster() {
    // In the system's scratch folder (TMPDIR when it is set), as the tests' own folders are.
    std::error_code no_folder;
    const auto scratch = std::filesystem::temp_directory_path(no_folder);
    if (no_folder) return;
    std::string tmpl = (scratch / "tarnwickfell-bench.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    parent_ = tmpl;
    // The server runs as the postgres user when started as root: it must reach the folder.
    std::filesystem::permissions(parent_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_exec);
    dir_ = parent_ + "/pg";
    const std::string env = parent_ + "/env";
    const std::string cmd = std::string(TW_SOURCE_DIR "/scripts/pg-cluster start ") + dir_ + " > " + env;
    if (std::system(cmd.c_str()) != 0) return;
    stop_on_signals(std::string(TW_SOURCE_DIR "/scripts/pg-cluster stop ") + dir_ + " >/dev/null 2>&1; rm -rf " + parent_);
    std::ifstream in(env);
    test::PostgresServer found;
    for (std::string line; std::getline(in, line);) {
      auto value = [&](std::string_view key) -> std::optional<std::string> {
        const std::string prefix = "export TARNWICKFELL_TEST_PG" + std::string(key) + "=";
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        return std::nullopt;
      };
      if (auto v = value("HOST")) found.host = *v;
      if (auto v = value("PORT")) found.port = *v;
      if (auto v = value("USER")) found.user = *v;
      if (auto v = value("PASSWORD")) found.password = *v;
    }
    if (!found.port.empty()) server = found;
  }
  ~PrivateCluster() {
    if (dir_.empty()) return;
    const std::string cmd = std::string(TW_SOURCE_DIR "/scripts/pg-cluster stop ") + dir_;
    [[maybe_unused]] int r = std::system(cmd.c_str());
    std::filesystem::remove_all(parent_);
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  std::optional<test::PostgresServer> server;

 private:
  std::string parent_, dir_;
};

PrivateCluster* cluster = nullptr;

}  // namespace

const test::PostgresServer* bench_postgres_server() {
  static const std::optional<test::PostgresServer> named = test::postgres_server();
  if (named) return &*named;
  if (!cluster) {
    cluster = new PrivateCluster;
    // Registered before any benchmark's database clean-up, so it runs after them.
    std::atexit([] {
      delete cluster;
      cluster = nullptr;
    });
  }
  return cluster->server ? &*cluster->server : nullptr;
}

}  // namespace tarnwickfell::bench
