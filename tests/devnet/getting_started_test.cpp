// The local network as a new user meets it: the script's own texts, the
// foreground form and its Ctrl-C, and the README's way from a started
// network to a funded tool wallet and a first payment that a block holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
namespace limits = test::devnet_limits;

using Devnet = test::DevnetFixture;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

struct Refusal {
  std::vector<std::string> args;
  std::string text;  // on standard error
};

class GettingStarted : public Devnet {
 protected:
  // Each refused command exits 1 with its text on standard error and prints nothing else.
  void refused(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
      std::string line;
      for (const auto& a : c.args) line += a + " ";
      SCOPED_TRACE(line);
      const auto r = devnet(c.args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
  }
};

// help, then what a mistyped or missing node number gets, before any
// network and on a one-node network; that network's status before block 0
// (a lone node never mines genesis: it waits for a live peer) and the
// warning that one miner cannot keep a chain growing.
TEST_F(GettingStarted, HelpNodeNumbersAndAStatusBeforeBlockZeroSayWhatTheyMean) {
  const auto help = devnet({"help"});
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("Usage: scripts/devnet [COMMAND] [OPTIONS]\n")) << help.out;
  for (const char* word : {"fund NAME", "--miners M", "logs K", "copy-chain FROM TO"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  for (const char* alias : {"--help", "-h"}) EXPECT_EQ(devnet({alias}).out, help.out) << alias;

  refused({
      {{"logs"}, "logs needs a node number: scripts/devnet logs K [-f] (no network was started here yet)"},
      {{"logs", "9"}, "there is no node 9: no network was started here yet (scripts/devnet start)"},
      {{"bogus"}, "unknown command bogus (scripts/devnet help lists them)"},
      {{"fund"}, "fund needs a wallet name: scripts/devnet fund NAME [--coins C] [--new-chain]"},
      {{"fund", "../alice"}, "a wallet name is 1 to 64 letters, digits, _ and -"},
      {{"fund", "alice", "--coins", "1.123456789"}, "--coins takes an amount such as 100 or 2.5"},
      {{"fund", "alice"}, "not running: start the network first (scripts/devnet start)"},
  });

  const auto started = devnet({"start", "--nodes", "1"});
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_NE(started.err.find("warning: only node 1 mines. One wallet may mine at most 11 blocks in a row"),
            std::string::npos)
      << started.err;
  const auto lines = status();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].height, 0u);
  EXPECT_EQ(lines[0].tip, "") << "a node without block 0 reads as one";

  refused({
      {{"logs"}, "logs needs a node number: scripts/devnet logs K [-f] (node 1 only)"},
      {{"logs", "9"}, "there is no node 9: this network has node 1 only"},
      {{"logs", "0"}, "there is no node 0: this network has node 1 only"},
      {{"logs", "1", "-x"}, "logs K [-f]: unknown argument -x"},
      {{"tool", "--node", "2", "level_peek"}, "there is no node 2: this network has node 1 only"},
      {{"tool", "--wallet", "nobody", "level_peek"}, "there is no tool wallet nobody yet"},
      {{"cut", "3"}, "there is no node 3: this network has node 1 only"},
      {{"start", "--node", "4", "--node", "1"}, "there is no node 4: this network has node 1 only"},
      {{"fund", "alice"}, "a network of one node mines no block: fund needs two nodes or more"},
  });
  EXPECT_EQ(devnet({"logs", "1"}).code, 0);
}

// The foreground form takes start's options in any order, shows a status
// under its header, and Ctrl-C stops everything, saying what it stops.
TEST_F(GettingStarted, TheForegroundFormTakesStartOptionsAndCtrlCStopsWhatItNames) {
  auto env = devnet_environment();
  env["TERM"] = "dumb";
  const std::vector<std::string> args = {std::string(TW_SOURCE_DIR) + "/scripts/devnet", "--miners", "1", "--nodes",
                                         "1"};
  test::PtySession session(
      [env, args] {
        test::apply_environment(env);
        return test::exec_program("/bin/bash", args);
      },
      false);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for("ready peers", limits::kNodeStart + limits::kNodeStart)) << session.output();
  ASSERT_TRUE(session.wait_for("no block 0 yet", limits::kToolRun)) << session.output();
  const pid_t holder = pid_in(state_ / "holder.pid"), node = node_pid(1);
  ASSERT_TRUE(running(holder));
  ASSERT_TRUE(running(node));

  session.send("\x03");
  EXPECT_EQ(session.wait_exit(limits::kNetworkStop), 0) << session.output();
  for (const char* said : {"[devnet] Ctrl-C: stopping the network", "[devnet] stopping node1\r\n",
                           "[devnet] removing the network namespaces and links",
                           "[devnet] stopping the PostgreSQL cluster", "[devnet] stopped; chains, wallets and logs stay in"})
    EXPECT_NE(session.output().find(said), std::string::npos) << said << "\n" << session.output();
  EXPECT_FALSE(running(holder));
  EXPECT_FALSE(running(node));
  EXPECT_TRUE(fs::exists(wallet_file(1)));  // the state stays
}

// The README's path: a started network, a wallet funded on a new chain, a
// second one registered, a payment between them made and relayed with the
// tools and held by a block; a second fund pays from the chain as it is,
// and one that asks for more than any wallet holds is refused.
TEST_F(GettingStarted, AFundedToolWalletMakesAFirstPaymentThatABlockHolds) {
  start(2);
  const auto alice = devnet({"fund", "alice", "--new-chain"});
  ASSERT_EQ(alice.code, 0) << alice.err;
  const std::string alice_address = trimmed(alice.out);
  EXPECT_NE(alice.err.find("Wallet registered: " + alice_address), std::string::npos) << alice.err;
  EXPECT_NE(alice.err.find("alice holds 100.00000000 coins"), std::string::npos) << alice.err;
  const auto bob = devnet({"fund", "bob", "--coins", "0"});
  ASSERT_EQ(bob.code, 0) << bob.err;
  const std::string bob_address = trimmed(bob.out);
  ASSERT_NE(bob_address, alice_address);
  const fs::path wallets = state_ / "tool" / "wallets";
  EXPECT_EQ(fs::status(wallets).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path work = dir_ / "first-payment";
  const auto made = devnet({"tool", "--wallet", "alice", "payment_maker", "vekt", "5", bob_address, "0.05", "0"},
                           std::nullopt, work);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  fs::path file;
  for (const auto& e : fs::directory_iterator(work / "transactions")) file = e.path();
  const std::string hash = file.stem().string();
  ASSERT_EQ(hash.size(), 64u) << file;
  const auto relayed = devnet({"tool", "--wallet", "alice", "entry_relay", "transactions/" + hash + ".json"},
                              std::nullopt, work);
  ASSERT_EQ(relayed.code, 0) << relayed.out << relayed.err;
  EXPECT_NE(relayed.out.find("successful_broadcast: true"), std::string::npos) << relayed.out;
  ASSERT_TRUE(mined_height(hash, limits::more_blocks(2)).has_value()) << diagnosis(2);

  // What each holds, as node 1 tells it: the payment, and what it and its fee left.
  const std::vector<std::pair<std::string, std::string>> held = {{"bob", "\"balance\": \"5.00000000\""},
                                                                 {"alice", "\"balance\": \"94.95000000\""}};
  for (const auto& [name, balance] : held) {
    const auto peek = tool(1, "funds_peek_peer", {(wallets / (name + ".dat")).string()});
    EXPECT_EQ(peek.code, 0) << peek.err;
    EXPECT_NE(peek.out.find(balance), std::string::npos) << name << ": " << peek.out;
  }

  // On the chain as it is now, a node wallet pays without a new chain.
  const std::uint32_t before = status()[0].height;
  const auto carol = devnet({"fund", "carol", "--coins", "2.5"});
  ASSERT_EQ(carol.code, 0) << carol.err;
  EXPECT_EQ(carol.err.find("replacing the chain"), std::string::npos) << carol.err;
  EXPECT_NE(carol.err.find("carol holds 2.50000000 coins"), std::string::npos) << carol.err;
  EXPECT_GE(status()[0].height, before);

  const auto greedy = devnet({"fund", "carol", "--coins", "1000000"});
  EXPECT_EQ(greedy.code, 1);
  EXPECT_NE(greedy.err.find("no node wallet holds 1010000.00000000 coins to spend"), std::string::npos)
      << greedy.err;
}

}  // namespace
}  // namespace tarnwickfell
