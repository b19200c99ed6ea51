// The benchmark runner stopped by a signal while its private PostgreSQL
// cluster runs (a Ctrl-C, a job's time limit): it stops the cluster and
// removes its folder before it ends, by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

namespace fs = std::filesystem;

// Whether the process has its own handler for `signal` (from /proc: SigCgt).
bool catches(pid_t pid, int signal) {
  std::string status;
  try {
    status = test::read_file("/proc/" + std::to_string(pid) + "/status");
  } catch (...) {
    return false;
  }
  const auto at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  const std::uint64_t caught = std::stoull(status.substr(at + 7), nullptr, 16);
  return (caught >> (signal - 1)) & 1u;
}

std::set<fs::path> bench_folders(const fs::path& under) {
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(under))
    if (entry.path().filename().string().starts_with("tarnwickfell-bench.")) found.insert(entry.path());
  return found;
}

TEST(BenchSignal, ATerminatedRunStopsItsPrivateCluster) {
  ASSERT_TRUE(g_in_namespace);
  // The run's scratch folder goes under a TMPDIR of this test's own: any
  // other benchmark run on the machine (another suite's, at the same time)
  // makes its cluster under /tmp, and its folder is not this run's.
  const test::TempDir tmpdir;
  // The server runs as the postgres user when started as root: it must reach the cluster's folder.
  fs::permissions(tmpdir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const std::string tmpdir_env = "TMPDIR=" + tmpdir.path().string();
  // No server named in the environment: the run starts a cluster of its own
  // (the cluster script needs the system's programs, runuser among them).
  const std::string program = tool_path("tarnwickfell_bench");
  const pid_t bench = ::fork();
  if (bench == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execle(program.c_str(), program.c_str(), "--benchmark_filter=BM_MempoolSubmit/100000", nullptr,
             std::array<const char*, 3>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", tmpdir_env.c_str(), nullptr}.data());
    ::_exit(127);
  }
  ASSERT_GT(bench, 0);
  // The cluster of this run (its folder, once its server started), once
  // the run has taken over the signal: its cluster is up by then.
  fs::path folder;
  bool ended = false;
  test::eventually(
      [&] {
        for (const auto& f : bench_folders(tmpdir.path()))
          if (fs::exists(f / "pg" / "data" / "postmaster.pid")) folder = f;
        ended = ::waitpid(bench, nullptr, WNOHANG) == bench;
        return (!folder.empty() && catches(bench, SIGTERM)) || ended;
      },
      std::chrono::seconds(120));
  ASSERT_FALSE(ended) << "the benchmark run ended before it was stopped";
  if (folder.empty()) ::kill(bench, SIGKILL);
  ASSERT_FALSE(folder.empty()) << "no private cluster started";
  const pid_t postmaster = static_cast<pid_t>(std::stol(test::read_file(folder / "pg" / "data" / "postmaster.pid")));
  ASSERT_EQ(::kill(bench, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(bench, &status, 0), bench);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_TRUE(test::eventually([&] { return ::kill(postmaster, 0) != 0; }, std::chrono::seconds(30)))
      << "the cluster's server " << postmaster << " still runs";
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
