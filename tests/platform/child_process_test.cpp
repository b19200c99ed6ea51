// Child programs from argument lists: standard input handed over whole, the
// environment as set, exit statuses and outputs, and a program that cannot
// be started told apart from one that fails.
#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace tarnwickfell::platform {
namespace {

TEST(ChildProcess, RunsFromAnArgumentListWithItsInputAndEnvironment) {
  ::setenv("TW_CHILD_DROPPED", "gone", 1);
  const std::string big(200'000, 'x');  // more than a pipe holds: written while the output is read
  struct Case {
    std::vector<std::string> argv;
    ChildOptions options;
    int status;
    std::string out, err;
  };
  std::vector<Case> cases;
  cases.push_back({{"cat"}, {.input = "line one\nline two"}, 0, "line one\nline two", ""});
  cases.push_back({{"wc", "-c"}, {.input = base::SecretString(big.data(), big.size())}, 0, "200000\n", ""});
  cases.push_back({{"sh", "-c", "printf %s \"$TW_CHILD_SET|${TW_CHILD_DROPPED-unset}\"; echo oops >&2; exit 3"},
                   {.set = {{"TW_CHILD_SET", "it's $set"}}, .unset = {"TW_CHILD_DROPPED"}},
                   3, "it's $set|unset", "oops\n"});
  // One argument stays one argument, whatever it holds.
  cases.push_back({{"printf", "%s|", "a b", "$(id)", ";x"}, {}, 0, "a b|$(id)|;x|", ""});
  // An empty input is the end of input at once.
  cases.push_back({{"cat"}, {}, 0, "", ""});
  for (const Case& c : cases) {
    auto r = run_child(c.argv, c.options);
    ASSERT_TRUE(r) << c.argv[0] << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.argv[0];
    EXPECT_EQ(r->out, c.out) << c.argv[0];
    EXPECT_EQ(r->err, c.err) << c.argv[0];
  }
  ::unsetenv("TW_CHILD_DROPPED");

  auto missing = run_child({"/nonexistent/tw-no-such-program"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/tw-no-such-program: No such file or directory (os error 2)");
  auto nobody = run_child({"true"}, {.as_user = std::string("tw-no-such-user")});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "no system user named tw-no-such-user");
}

TEST(ChildProcess, BackgroundChildOutlivesTheCallAndWritesItsLog) {
  test::TempDir dir;
  const auto log = (dir.path() / "child.log").string();
  const auto done = dir.path() / "done";
  ASSERT_TRUE(start_background_child({"sh", "-c", "sleep 1; echo started; touch \"$1\"", "sh", done.string()}, {}, log));
  EXPECT_FALSE(std::filesystem::exists(done));  // not waited for
  for (int i = 0; i < 500 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(done));
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "started\n");
}

}  // namespace
}  // namespace tarnwickfell::platform
