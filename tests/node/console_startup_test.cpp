// The console node on a pseudo-terminal: the hidden wallet-key prompt creates
// the wallet on the first run, opens it on the next, and a wrong key for an
// existing wallet ends the program with its message and exit code 1. The
// node routine is a stand-in that records the call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "chain/wallet_file.hpp"
#include "node/node_main.hpp"
#include "node/node_routine.hpp"
#include "node_fixture.hpp"
#include "support/pty_session.hpp"

namespace tarnwickfell::node {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPrompt = "Please enter your wallet key. If you do not have a wallet yet, enter a new key here: ";

// The child: the console node with a routine that prints what it was given.
std::function<int()> console_node(const fs::path& settings, std::expected<void, std::string> routine_result = {}) {
  return [settings, routine_result] {
    ::setenv("SETTINGS_PATH", settings.c_str(), 1);
    ::unsetenv("TARNWICKFELL_SERVICE");
    set_node_routine([routine_result](const NodeRunContext& context) {
      std::printf("RUN_NODE %s service=%d\n", context.wallet->short_address.c_str(), context.service_mode ? 1 : 0);
      std::fflush(stdout);
      return routine_result;
    });
    const std::vector<std::string> args = {"tarnwickfell_node"};
    return node_main(args);
  };
}

std::string run_node_line(const std::string& output) {
  const auto at = output.find("RUN_NODE ");
  if (at == std::string::npos) return {};
  return output.substr(at, output.find('\r', at) - at);
}

class ConsoleStartup : public ::testing::Test {
 protected:
  test::TempDir dir_;
  fs::path settings_ = test::write_node_settings(dir_.path());
  fs::path wallet_ = dir_ / "data" / "wallets" / "testnet" / "wallet.dat";
};

TEST_F(ConsoleStartup, CreatesThenOpensTheWalletAndRefusesAWrongKey) {
  std::string first_line;
  {
    test::PtySession first(console_node(settings_), true);
    ASSERT_TRUE(first.wait_for(kPrompt));
    first.send("   \n");  // blanks only count as empty
    ASSERT_TRUE(first.wait_for("Wallet key cannot be empty. Please try again.\r\n\r\n"));
    ASSERT_TRUE(first.wait_for(kPrompt));
    first.send("  correct horse  \n");
    EXPECT_EQ(first.wait_exit(240s), 0);
    first_line = run_node_line(first.output());
    EXPECT_TRUE(first_line.ends_with(" service=0")) << first.output();
    EXPECT_EQ(first.output().find("correct horse"), std::string::npos);  // never echoed
    EXPECT_TRUE(fs::exists(wallet_));
    for (const auto& folder : {"blocks", "torrents", "db", "balances", "logs"}) {
      EXPECT_TRUE(fs::is_directory(dir_ / "data" / folder / "testnet")) << folder;
    }
  }
  auto saved = chain::deserialize_saved_wallet(test::read_file(wallet_));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(first_line, "RUN_NODE " + saved->short_address + " service=0");
  {
    test::PtySession second(console_node(settings_), true);
    ASSERT_TRUE(second.wait_for(kPrompt));
    second.send("correct horse\n");
    EXPECT_EQ(second.wait_exit(240s), 0);
    EXPECT_EQ(run_node_line(second.output()), first_line);
  }
  {
    test::PtySession wrong(console_node(settings_), true);
    ASSERT_TRUE(wrong.wait_for(kPrompt));
    wrong.send("battery staple\n");
    EXPECT_EQ(wrong.wait_exit(240s), 1);
    EXPECT_EQ(wrong.error_output(), "Wallet error: Decryption of private key failed..\n");
    EXPECT_EQ(run_node_line(wrong.output()), "");
  }
  EXPECT_EQ(saved, chain::deserialize_saved_wallet(test::read_file(wallet_)));  // the file is untouched
}

TEST_F(ConsoleStartup, AFailingNodeRoutineEndsWithItsMessage) {
  test::PtySession session(console_node(settings_, std::unexpected("database unreachable")), true);
  ASSERT_TRUE(session.wait_for(kPrompt));
  session.send("some key\n");
  EXPECT_EQ(session.wait_exit(240s), 1);
  EXPECT_NE(run_node_line(session.output()), "");
  EXPECT_EQ(session.error_output(), "Failed to start unlocked node runtime: database unreachable\n");
}

// The program as shipped runs the real main routine: it prepares the
// mempool, answers on its port, and SIGTERM ends it cleanly.
TEST_F(ConsoleStartup, TheProgramRunsTheMainRoutineUntilStopped) {
  TW_REQUIRE_POSTGRES(server);
  test::ScratchDatabase db(server);
  const std::uint16_t port = test::free_tcp_port();
  const fs::path settings = test::write_node_settings(
      dir_.path(), {.postgres = &server, .dbname = db.name(), .port = port, .listen_ip = "127.0.0.1", .outgoing = 0});
  test::PtySession session([settings] {
    ::setenv("SETTINGS_PATH", settings.c_str(), 1);
    ::unsetenv("TARNWICKFELL_SERVICE");
    return test::exec_program(test::program_path("tarnwickfell_node"), {});
  });
  ASSERT_TRUE(session.wait_for(kPrompt));
  session.send("some key\n");
  const fs::path log_file = dir_ / "data" / "logs" / "testnet" / "node_rCURRENT.log";
  bool ready = false;
  for (int i = 0; i < 600 && !ready; ++i) {
    std::this_thread::sleep_for(100ms);
    ready = fs::exists(log_file) &&
            test::read_file(log_file).find("[tarnwickfell::startup::connections] OUTGOING_CONNECTIONS is 0") !=
                std::string::npos;
  }
  ASSERT_TRUE(ready) << session.output();
  const std::string log = test::read_file(log_file);
  EXPECT_NE(log.find("PostgreSQL mempool tables are ready."), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  ::kill(session.pid(), SIGTERM);
  EXPECT_EQ(session.wait_exit(), 0) << session.output();
}

}  // namespace
}  // namespace tarnwickfell::node
