// The node's log file: line format, level filter, numbered rotation and
// retention, set-up from the settings, and the panic hook's record.
#include "node/logging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <ctime>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tarnwickfell::node {
namespace {
namespace fs = std::filesystem;
using base::LogLevel;

// Directory iteration has no fixed order, so the names are sorted before tests compare them with
// whole vectors. Digits sort before capitals, which puts node_r00000.log ahead of
// node_rCURRENT.log. Every entry is listed, so a stray file fails the comparison too.
std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A settings file whose logs go to `dir`/logs, with the given LOG_LEVEL.
fs::path write_settings(const test::TempDir& dir, const std::string& log_level) {
  fs::path p = dir / "settings.ini";
  // The level goes in unchecked, so a test can pass a bad one and watch start-up reject it.
  // LOG_PATH is relative, and the tests look for the log beside this file, under logs/testnet.
  test::write_file(p,
                   "[Settings]\nLOG_LEVEL = " + log_level +
                       "\nPUBLIC_IP = 198.18.0.1\nRPC_PORT = 8000\nTESTNET_RPC_PORT = 9001\n"
                       "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 8\n"
                       "[Paths]\nBLOCK_PATH = b\nTORRENT_PATH = t\nDB_PATH = d\nWALLET_PATH = w\n"
                       "WALLET_NAME = wallet.dat\nBALANCE_SHEET = s\nLOG_PATH = logs\n"
                       "[Piggyback]\n[Postgres-Testnet]\nuser = u\ndbname = db\n");
  return p;
}

TEST(FormatLogLineTest, Layout) {
  // The value is copied because setenv may invalidate the pointer getenv returned. The zone is
  // pinned to UTC since the expected text holds a fixed hour, and restored at the end for the
  // tests that follow.
  std::string old_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The 999 milliseconds show that the stamp is cut, not rounded: 19:04:03.999 must print as
  // 19:04:03.
  auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours{19} +
              std::chrono::minutes{4} + std::chrono::seconds{3} + std::chrono::milliseconds{999};
  std::string out;
  format_log_line(out, when, {LogLevel::warn, "tarnwickfell_node", "disk low"});
  // Appends to the same string, and its line break stays as it is: one record may span several
  // lines of the file, and only the first carries a stamp.
  format_log_line(out, when, {LogLevel::trace, "a::b", "two\nlines"});
  EXPECT_EQ(out,
            "[2026-12-18 19:04:03] WARN [tarnwickfell_node] disk low\n"
            "[2026-12-18 19:04:03] TRACE [a::b] two\nlines\n");
  if (old_tz.empty()) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", old_tz.c_str(), 1);
  }
  ::tzset();
}

TEST(LogFilterTest, Table) {
  struct Case {
    std::string spec, target;
    LogLevel level;
    bool passes;
  };
  // The most specific target wins, whatever the order of the rules. For tarnwickfell::store::x,
  // store=error beats tarnwickfell=debug in both orders, so a warning is held back, while
  // tarnwickfell::mempool falls under debug and passes.
  for (const auto& c : std::vector<Case>{
           {"info", "x", LogLevel::info, true},
           {"info", "x", LogLevel::error, true},
           {"info", "x", LogLevel::debug, false},
           {"info", "x", LogLevel::trace, false},
           {"off", "x", LogLevel::error, false},
           {"INFO", "x", LogLevel::info, true},
           {"warn, tarnwickfell::peers=trace", "tarnwickfell::peers::sync", LogLevel::trace, true},
           {"warn, tarnwickfell::peers=trace", "tarnwickfell::store", LogLevel::info, false},
           {"tarnwickfell=debug", "tarnwickfell::store", LogLevel::debug, true},
           {"tarnwickfell=debug", "other", LogLevel::error, false},  // no default level: off
           {"tarnwickfell=debug,tarnwickfell::store=error", "tarnwickfell::store::x", LogLevel::warn, false},
           {"tarnwickfell::store=error,tarnwickfell=debug", "tarnwickfell::store::x", LogLevel::warn, false},
           {"tarnwickfell::store=error,tarnwickfell=debug", "tarnwickfell::mempool", LogLevel::warn, true},
           {"info,a=off", "a::b", LogLevel::error, false},
       }) {
    auto f = base::LogFilter::parse(c.spec);
    ASSERT_TRUE(f) << c.spec << ": " << f.error();
    EXPECT_EQ(f->passes(c.level, c.target), c.passes) << c.spec << " / " << c.target;
  }
  // In turn: an unknown level, two default levels, a space inside a target, an unknown level for a
  // target, and an empty target.
  for (std::string bad : {"loud", "info,debug", "x y=info", "a=verbose", "=info"}) {
    EXPECT_FALSE(base::LogFilter::parse(bad)) << bad;
  }
}

TEST(LogFacadeTest, RecordsBeforeSetUpGoNowhere) {
  // Log output is shared by the whole process, so this holds only while no other test leaves a
  // logger installed.
  EXPECT_FALSE(base::log_enabled(LogLevel::error, "tarnwickfell_node"));
  base::log_error("tarnwickfell_node", "dropped {}", 1);  // must not crash
}

class RotationTest : public testing::Test {
 protected:
  // Limits low enough that a few short records cross them: rotation past 200 bytes, with three
  // rotated files kept besides the current one.
  RotationPolicy small() {
    RotationPolicy p;
    p.max_file_bytes = 200;
    p.keep_rotated = 3;
    return p;
  }
  test::TempDir dir;
};

TEST_F(RotationTest, ForcedRotationNamesAndRetention) {
  auto logger = start_node_logging(dir.path(), "info", small());
  ASSERT_TRUE(logger) << logger.error();
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"node_rCURRENT.log"});
  base::log_info("tarnwickfell::test", "first");
  ASSERT_TRUE(logger->sink()->rotate());
  EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{"node_r00000.log", "node_rCURRENT.log"}));
  // Nothing flushed the record explicitly, so finding it here shows that rotation writes out
  // buffered text before the file gets its numbered name.
  EXPECT_NE(test::read_file(dir / "node_r00000.log").find("] INFO [tarnwickfell::test] first\n"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / "node_rCURRENT.log"), "");
  // With the rotation above, this makes numbers 0 to 4. Keeping three removes 0 and 1, and
  // numbering goes on without reusing them.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(logger->sink()->rotate());
  // Five rotated files were made; the three newest remain.
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{"node_r00002.log", "node_r00003.log", "node_r00004.log", "node_rCURRENT.log"}));
}

TEST_F(RotationTest, RotatesPastTheSizeLimit) {
  auto logger = start_node_logging(dir.path(), "info", small());
  ASSERT_TRUE(logger) << logger.error();
  std::string filler(60, 'x');
  // A line takes 94 bytes with its stamp, level, target and line end: 188 after two, 282 after
  // three. The third record crosses the limit yet stays whole in the file it was written to.
  for (int i = 0; i < 3; ++i) base::log_info("t", "{} {}", i, filler);  // ~240 bytes: past 200
  base::log_info("t", "after");
  base::log_flush();
  EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{"node_r00000.log", "node_rCURRENT.log"}));
  std::string rotated = test::read_file(dir / "node_r00000.log");
  EXPECT_GT(rotated.size(), 200u);
  EXPECT_NE(rotated.find("2 xxx"), std::string::npos);
  EXPECT_NE(test::read_file(dir / "node_rCURRENT.log").find("INFO [t] after"), std::string::npos);
}

TEST_F(RotationTest, RestartMovesThePreviousCurrentFileAside) {
  // The highest valid number is 7, so the previous current file must become 8. The name
  // node_r7.log lacks the five digits, so it must be neither counted nor removed.
  test::write_file(dir / "node_r00007.log", "old\n");
  test::write_file(dir / "node_r7.log", "not a rotated name\n");
  test::write_file(dir / "node_rCURRENT.log", "previous run\n");
  {
    auto logger = start_node_logging(dir.path(), "info", small());
    ASSERT_TRUE(logger) << logger.error();
    base::log_warn("t", "new run");
  }  // dropping the handle flushes and closes
  EXPECT_EQ(test::read_file(dir / "node_r00008.log"), "previous run\n");
  EXPECT_NE(test::read_file(dir / "node_rCURRENT.log").find("WARN [t] new run\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "node_r7.log"));
  // Dropping the handle also uninstalls the output, so even errors are disabled again.
  EXPECT_FALSE(base::log_enabled(LogLevel::error, "t"));
}

TEST_F(RotationTest, FlushThreadWritesWithinASecond) {
  auto logger = start_node_logging(dir.path(), "info", small());
  ASSERT_TRUE(logger) << logger.error();
  base::log_info("t", "buffered");
  std::string content;
  // No flush is requested, so only the background one can bring the record to disk. Waiting up to
  // 40 times 100 ms leaves room for a slow machine, and the loop ends as soon as text appears.
  for (int i = 0; i < 40 && content.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    content = test::read_file(dir / "node_rCURRENT.log");
  }
  EXPECT_NE(content.find("buffered"), std::string::npos);
}

// A full disk, made by a file-size limit below the file's end in a process of
// its own: the first failed write is reported on standard error once, the
// log says when writing resumed, and nothing after that is lost.
TEST_F(RotationTest, FailedWritesAreReportedOnceAndTheirEndIsLogged) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  // The size limit and the signal setting apply to a whole process, so a child takes them. It
  // reports failures through distinct exit codes, because a failed assertion there would return
  // into the test runner's copy.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(err[1], 2);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    RotationPolicy policy;
    auto logger = start_node_logging(dir.path(), "info", policy);
    if (!logger) ::_exit(2);
    base::log_info("t", "first line");
    base::log_flush();
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    // With the limit at the present size, the next byte already fails. Only the soft limit
    // changes, so it can be raised again without privileges.
    limit.rlim_cur = static_cast<rlim_t>(fs::file_size(dir / "node_rCURRENT.log"));
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    // Each flush forces a write attempt, giving three failures where only one report is expected.
    for (int i = 0; i < 3; ++i) {
      base::log_info("t", "while the disk is full {}", i);
      base::log_flush();
    }
    limit.rlim_cur = unlimited;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    base::log_info("t", "after");
    base::log_flush();
    ::_exit(0);
  }
  ::close(err[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::string reported;
  char chunk[4096];
  // The read reaches end of file because the child has exited and the parent closed its own write
  // end. Without that close it would wait forever.
  for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;) reported.append(chunk, static_cast<std::size_t>(n));
  ::close(err[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << reported;

  auto count = [](const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(reported, "log file: writing failed ("), 1u) << reported;
  EXPECT_EQ(count(reported, "log file: writing resumed after "), 1u) << reported;
  const std::string log = test::read_file(dir / "node_rCURRENT.log");
  const auto first = log.find("INFO [t] first line\n");
  // Finds where the next record begins after the first line. A miss gives npos, the largest value,
  // so the order check below would fail as well.
  const auto resumed = log.find("\n[", first);
  const auto note = log.find("WARN [tarnwickfell::node::logging] log writing resumed; ");
  const auto after = log.find("INFO [t] after\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(note, std::string::npos) << log;
  ASSERT_NE(after, std::string::npos) << log;
  EXPECT_LT(resumed, note) << log;
  EXPECT_LT(note, after) << log;
}

class NodeLoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    // An optional keeps an unset variable apart from an empty one, so TearDown can restore either
    // state.
    if (const char* old = std::getenv("SETTINGS_PATH")) old_ = old;
  }
  void TearDown() override {
    if (old_) {
      ::setenv("SETTINGS_PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("SETTINGS_PATH");
    }
  }
  test::TempDir dir;
  std::optional<std::string> old_;
};

TEST_F(NodeLoggingTest, BadLevelReportsAndRunsWithoutLog) {
  ::setenv("SETTINGS_PATH", write_settings(dir, "chatty").c_str(), 1);
  testing::internal::CaptureStderr();
  auto logger = init_node_logging();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(logger);
  EXPECT_TRUE(err.starts_with("Failed to initialize logging: ")) << err;
  EXPECT_EQ(std::ranges::count(err, '\n'), 1);
  // The folder is made before the level is rejected, but no log file may be left in it.
  ASSERT_TRUE(fs::is_directory(dir / "logs" / "testnet"));
  EXPECT_TRUE(fs::is_empty(dir / "logs" / "testnet"));
  EXPECT_FALSE(base::log_enabled(LogLevel::error, "tarnwickfell_node"));
}

TEST_F(NodeLoggingTest, PanicIsLoggedAndEndsWithExitCode1) {
  ::setenv("SETTINGS_PATH", write_settings(dir, "info").c_str(), 1);
  // The block runs in a child process, since a panic ends the process. Exit code 3 marks a failed
  // set-up, distinct from the expected 1, and the pattern leaves the line and column open.
  EXPECT_EXIT(
      {
        auto logger = init_node_logging();
        if (!logger) std::_Exit(3);
        install_panic_hook();
        base::log_info("tarnwickfell_node", "starting {}", 42);
        base::log_debug("tarnwickfell_node", "not written");
        base::panic("disk on fire");
      },
      testing::ExitedWithCode(1), "Application panicked: panicked at tests/node/logging_test\\.cpp:[0-9]+:[0-9]+:\ndisk on fire");
  // The child never flushed, so the panic path itself must bring the earlier records to disk
  // before exiting.
  std::string log = test::read_file(dir / "logs" / "testnet" / "node_rCURRENT.log");
  EXPECT_NE(log.find("] INFO [tarnwickfell_node] starting 42\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("not written"), std::string::npos) << log;
  EXPECT_NE(log.find("] ERROR [tarnwickfell::startup::node_runtime] Application panicked: panicked at "
                     "tests/node/logging_test.cpp:"),
            std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with(":\ndisk on fire\n")) << log;
}

}  // namespace
}  // namespace tarnwickfell::node
