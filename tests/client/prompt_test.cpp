// The wallet questions on a real pseudo-terminal: the key stays hidden, the
// end of input ends the tool, completion lists files, blank and cancelled
// answers ask again; and the two environment variables.
#include "client/prompt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "client/hidden_prompt.hpp"
#include "support/pty_session.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::client {
namespace {

using tarnwickfell::test::PtySession;

int print_wallet_path() {
  const std::string path = prompt_wallet_path();
  std::printf("[%s]\n", path.c_str());
  return 0;
}

TEST(WalletPrompts, KeyIsReadWithoutEcho) {
  PtySession session([] {
    const auto key = prompt_wallet_key();
    std::printf("<%.*s>\n", static_cast<int>(key.size()), key.data());
    return 0;
  });
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for("What is your wallet decryption key? "));
  session.send("   \n");
  ASSERT_TRUE(session.wait_for("Wallet key cannot be empty. Please try again."));
  ASSERT_TRUE(session.wait_for("What is your wallet decryption key? "));
  session.send("  s3cret-key  \n");
  ASSERT_TRUE(session.wait_for("<s3cret-key>"));
  EXPECT_EQ(session.wait_exit(), 0);
  // Only the child's own print shows the key: the terminal never echoed it.
  const std::string& out = session.output();
  EXPECT_EQ(out.find("s3cret-key"), out.find("<s3cret-key>") + 1) << out;
}

TEST(WalletPrompts, EndOfInputEndsTheTool) {
  PtySession key_session([] {
    (void)prompt_wallet_key();
    return 0;
  });
  ASSERT_TRUE(key_session.wait_for("What is your wallet decryption key? "));
  ASSERT_TRUE(key_session.wait_local_flags_cleared(ECHO));
  key_session.send("\x04");
  const auto key_exit = key_session.wait_exit();
  ASSERT_TRUE(key_exit.has_value());
  EXPECT_NE(*key_exit, 0);

  PtySession path_session(print_wallet_path);
  ASSERT_TRUE(path_session.wait_for("Please enter the path to your wallet file: "));
  ASSERT_TRUE(path_session.wait_local_flags_cleared(ICANON));
  path_session.send("\x04");
  EXPECT_TRUE(path_session.wait_for("Failed to read wallet path: Input cancelled"));
  EXPECT_EQ(path_session.wait_exit(), kExitRefusedInput);
  // On a terminal the hint for unattended runs is not shown.
  EXPECT_EQ(path_session.output().find("TARNWICKFELL_WALLET_PATH"), std::string::npos) << path_session.output();
}

TEST(WalletPrompts, PathQuestionCompletesFileNamesAndAsksAgain) {
  test::TempDir dir;
  std::ofstream(dir / "alpha_one.txt") << "x";
  std::ofstream(dir / "alpha_two.txt") << "x";
  PtySession session(print_wallet_path);
  ASSERT_TRUE(session.wait_for("Please enter the path to your wallet file: "));
  session.send("   \n");
  ASSERT_TRUE(session.wait_for("Wallet path cannot be empty. Please try again."));
  ASSERT_TRUE(session.wait_for("Please enter the path to your wallet file: "));
  ASSERT_TRUE(session.wait_local_flags_cleared(ICANON));
  session.send("\x03");
  ASSERT_TRUE(session.wait_for("Failed to read wallet path: Input cancelled")) << session.output();
  ASSERT_TRUE(session.wait_for("Please enter the path to your wallet file: "));
  session.send(dir.path().string() + "/alp\t");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  session.send("\t");
  ASSERT_TRUE(session.wait_for("alpha_one.txt")) << session.output();
  ASSERT_TRUE(session.wait_for("alpha_two.txt")) << session.output();
  session.send("one.txt \n");
  ASSERT_TRUE(session.wait_for("[" + dir.path().string() + "/alpha_one.txt ]")) << session.output();
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST(WalletPrompts, EnvironmentAnswers) {
  ::setenv("TARNWICKFELL_WALLET_KEY", "key with space ", 1);
  auto key = take_wallet_key_from_environment();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::string(key->data(), key->size()), "key with space ");
  EXPECT_EQ(std::getenv("TARNWICKFELL_WALLET_KEY"), nullptr);  // read once, then gone
  EXPECT_FALSE(take_wallet_key_from_environment().has_value());

  ::setenv("TARNWICKFELL_WALLET_KEY", "   ", 1);
  EXPECT_FALSE(take_wallet_key_from_environment().has_value());
  EXPECT_EQ(std::getenv("TARNWICKFELL_WALLET_KEY"), nullptr);

  ::setenv("TARNWICKFELL_WALLET_PATH", " /tmp/w ", 1);
  EXPECT_EQ(wallet_path_from_environment(), " /tmp/w ");
  ::setenv("TARNWICKFELL_WALLET_PATH", "\xFF", 1);
  EXPECT_EQ(wallet_path_from_environment(), std::nullopt);
  ::unsetenv("TARNWICKFELL_WALLET_PATH");
  EXPECT_EQ(wallet_path_from_environment(), std::nullopt);
}

TEST(WalletPrompts, PathComesFromTheEnvironmentWithoutAQuestion) {
  PtySession session([] {
    ::setenv("TARNWICKFELL_WALLET_PATH", "/env/wallet", 1);
    ::setenv("TARNWICKFELL_WALLET_KEY", "env-key", 1);
    const std::string path = wallet_path_answer();
    const auto key = wallet_key_answer();
    std::printf("[%s|%.*s]\n", path.c_str(), static_cast<int>(key.size()), key.data());
    return 0;
  });
  ASSERT_TRUE(session.wait_for("[/env/wallet|env-key]"));
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.output().find("Please enter"), std::string::npos);
  EXPECT_EQ(session.output().find("What is your"), std::string::npos);
}

}  // namespace
}  // namespace tarnwickfell::client
