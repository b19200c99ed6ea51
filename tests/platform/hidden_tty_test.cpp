// Hidden input on the controlling terminal: nothing typed is shown, the line
// comes back whole, and the terminal's echo is back on however the read ends.
#include "platform/hidden_tty.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/pty_session.hpp"

namespace tarnwickfell::platform {
namespace {

int read_and_report() {
  auto line = read_hidden_tty_line();
  if (!line) {
    std::printf("FAILED[%s]\n", line.error().c_str());
    return 3;
  }
  std::printf("GOT[%s]\n", std::string(line->begin(), line->end() - 1).c_str());
  return 0;
}

TEST(HiddenTty, ReadsOneLineWithoutEchoAndRestoresTheTerminal) {
  test::PtySession session([] {
    std::printf("READY\n");
    std::fflush(stdout);
    return read_and_report();
  });
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for("READY\r\n"));
  // Wait until echo is off before typing, so nothing races the set-up.
  for (int i = 0; i < 200 && (session.local_flags() & ECHO) != 0; ++i) usleep(10'000);
  session.send("s3cret key\n");
  ASSERT_TRUE(session.wait_for("GOT[s3cret key]"));
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.output().find("s3cret key\r\n"), std::string::npos) << session.output();
  EXPECT_NE(session.local_flags() & ECHO, 0u);
}

TEST(HiddenTty, InputEndingBeforeALineBreakFails) {
  test::PtySession session(read_and_report);
  ASSERT_TRUE(session.started());
  for (int i = 0; i < 200 && (session.local_flags() & ECHO) != 0; ++i) usleep(10'000);
  session.send("partial\x04");  // Ctrl-D hands over "partial"; a second one is the end of input
  session.send("\x04");
  ASSERT_TRUE(session.wait_for("FAILED["));
  EXPECT_EQ(session.wait_exit(), 3);
  EXPECT_NE(session.local_flags() & ECHO, 0u);
}

TEST(HiddenTty, InterruptDuringTheReadRestoresEcho) {
  test::PtySession session(read_and_report);
  ASSERT_TRUE(session.started());
  for (int i = 0; i < 200 && (session.local_flags() & ECHO) != 0; ++i) usleep(10'000);
  ASSERT_EQ(session.local_flags() & ECHO, 0u);
  session.send("\x03");  // Ctrl-C: SIGINT to the reader
  EXPECT_EQ(session.wait_exit(), 128 + SIGINT);
  EXPECT_NE(session.local_flags() & ECHO, 0u);
}

TEST(HiddenTty, NoControllingTerminalFails) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // a new session has no controlling terminal
    ::_exit(read_hidden_tty_line().has_value() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnwickfell::platform
