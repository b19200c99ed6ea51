// Every program with its standard output on a full disk and closed: what it
// writes first (a question, a usage text, a result) cannot be written, and the
// run ends with a failure status and the reason on standard error, never with
// success and never with a panic line. Results proper are run too: a node's
// answer, a file's balance, a key image's private key, a new wallet.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/bytes.hpp"
#include "client/unlock_messages.hpp"
#include "platform/unlock_socket.hpp"
#include "support/chain_fixtures.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using base::Bytes;

// Programs whose first output needs a fixture of its own: the audit's (with
// the mined block of the torrent tools' test) and the courier's (below).
const std::set<std::string> kCoveredWithTheirFixture = {"swarm_header_audit", "tarnwickfell_unlock_courier"};

struct Invocation {
  std::string program;
  std::vector<std::string> args{};
  bool wallet = false;  // the wallet's path and key in the environment
};

// What each program writes first on standard output without a node to ask:
// its first question, its usage text or its result. A program not named
// here runs without arguments.
std::vector<Invocation> first_writes(const std::string& balance_file) {
  return {
      {"account_check", {"tarnwickfell"}},  // the result "false"
      {"cadence_meter"},                    // its usage text
      {"digest_calc", {"text", "large", "abc"}},
      {"entry_relay", {"x.json"}},  // the wallet-path question
      {"funds_peek_home", {balance_file}},
      {"note_seal", {"a message"}, true},  // the signature
      {"swarm_extract", {"x"}},           // "Please enter a valid number"
      {"tarnwickfell_node", {"--help"}},
  };
}

std::vector<std::string> programs() {
  std::vector<std::string> names;
  for (std::string& name : system_programs())
    if (!kCoveredWithTheirFixture.contains(name)) names.push_back(std::move(name));
  return names;
}

void expect_output_refused(const ToolRun& r, const std::string& what) {
  EXPECT_NE(r.status, 0) << what << "\nerr: " << r.err;
  EXPECT_TRUE(r.err.find("Failed to write to stdout: ") != std::string::npos ||
              r.err.find("Failed to flush stdout: ") != std::string::npos)
      << what << "\nerr: " << r.err;
  EXPECT_EQ(r.err.find("panicked at"), std::string::npos) << what << "\nerr: " << r.err;
}

class OutputFailure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_in_namespace); }
  std::map<std::string, std::string> env(bool wallet) const {
    auto e = settings.env();
    if (!wallet) {
      e.erase("TARNWICKFELL_WALLET_PATH");
      e.erase("TARNWICKFELL_WALLET_KEY");
    }
    e["HOME"] = settings.folder().string();
    return e;
  }
  void run_both(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment) {
    for (const auto sink : {Stdout::DevFull, Stdout::Closed}) {
      const std::string what = program + (sink == Stdout::DevFull ? " >/dev/full" : " >&-");
      expect_output_refused(run_tool(program, args, environment, {}, settings.folder().string(), sink), what);
    }
  }

  // A node that never answers: no program gets a result from it.
  client::test::ScriptedNode silent{std::vector<client::test::Script>(8, [](client::test::Peer&) {}), kScriptedIp};
  Settings settings{silent.endpoint()};
};

TEST_F(OutputFailure, EveryProgramFailsWhenItsFirstOutputCannotBeWritten) {
  const std::string balance = (settings.folder() / "a.bal").string();
  std::ofstream(balance, std::ios::binary) << std::string(8, '\x01');
  std::map<std::string, Invocation> runs;
  for (Invocation& r : first_writes(balance)) runs[r.program] = r;
  const auto names = programs();
  ASSERT_GT(names.size(), 50u) << "the programs were not found in " << TW_BINARY_DIR << "/bin";
  for (const std::string& name : names) {
    const Invocation run = runs.contains(name) ? runs[name] : Invocation{name};
    run_both(name, run.args, env(run.wallet));
  }
}

// Results proper: a node's answer, a key image's private key, a signed
// transaction's file name, a new wallet.
TEST_F(OutputFailure, AResultThatCannotBeWrittenIsNoSuccess) {
  {
    Bytes height(4);
    base::store_le<std::uint32_t>(height.data(), 42);
    client::test::ScriptedNode node({answering(height), answering(height)}, kServerIp);
    const Settings answered(node.endpoint());
    run_both("level_peek", {}, answered.env());
  }
  run_both("picture_unseal", {wallet_path().string()}, env(true));
  // Unattended, the payment's file is written and its name cannot be shown.
  run_both("payment_maker", {"vekt", "1", test::address_text(9), "1", "0"}, env(true));
  // The new wallet is written before its address is printed: each run makes its own.
  for (const auto sink : {Stdout::DevFull, Stdout::Closed}) {
    const std::string name = sink == Stdout::DevFull ? "full.json" : "closed.json";
    expect_output_refused(
        run_tool("purse_forge", {settings.folder().string(), name}, env(true), {}, settings.folder().string(), sink),
        "purse_forge " + name);
    EXPECT_TRUE(std::filesystem::exists(settings.folder() / name)) << name;
  }
}

// The unlock courier writes only the node's answer: a server of the test's
// own gives it one.
TEST_F(OutputFailure, TheCourierReportsAnAnswerItCannotShow) {
  const std::filesystem::path runtime = settings.folder() / "run";
  const auto socket_path = runtime / platform::kSocketFolderName / platform::unlock_socket_file_name("testnet");
  std::filesystem::create_directories(socket_path.parent_path());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket_path;
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread server([listener] {
    const std::string pong = client::encode_unlock_response(client::UnlockResponse{});  // a Pong
    for (int i = 0; i < 2; ++i) {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      std::uint8_t length[4];
      std::string request;
      if (::recv(peer, length, 4, MSG_WAITALL) == 4) {
        request.resize(base::load_le<std::uint32_t>(length));
        (void)!::recv(peer, request.data(), request.size(), MSG_WAITALL);
        base::store_le<std::uint32_t>(length, static_cast<std::uint32_t>(pong.size()));
        (void)!::send(peer, length, 4, MSG_NOSIGNAL);
        (void)!::send(peer, pong.data(), pong.size(), MSG_NOSIGNAL);
      }
      ::close(peer);
    }
  });
  auto environment = env(false);
  environment[platform::kRuntimeDirVariable] = runtime.string();
  run_both("tarnwickfell_unlock_courier", {"ping"}, environment);
  server.join();
  ::close(listener);
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
