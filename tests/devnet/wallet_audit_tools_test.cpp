// The wallet, audit and operator programs against a real local network: node 1
// mines, nodes 2 and 3 are validators; the tools run inside the nodes' network
// namespaces, the wallet tools unattended with their key in the environment
// (their questions on a terminal are the tool tests' cases).
//
// One network serves every check (starting nodes and waiting for blocks is
// the slow part, and CTest runs each test in a process of its own), so the
// checks are steps of one test; no step depends on another having run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>

#include "base/json.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_file.hpp"
#include "client/tool_wallet.hpp"
#include "support/devnet.hpp"
#include "support/pty_session.hpp"

namespace tarnwickfell {
namespace {

namespace fs = std::filesystem;
namespace limits = test::devnet_limits;

constexpr const char* kKey = "devnet tools key";
constexpr std::uint32_t kHeight = 2;  // the network stands at least this high before the checks run

// The devnet of this file and the ways its tools are run.
class DevnetTools : public test::DevnetFixture {
 protected:
  fs::path bin(const std::string& name) const { return fs::path(TW_BINARY_DIR) / "bin" / name; }
  // Node k's own settings, wallet and wallet key: a tool as the node's operator runs it.
  std::vector<std::string> as_operator(int k) const {
    return {"env", "SETTINGS_PATH=" + (node_dir(k) / "settings.ini").string(),
            "TARNWICKFELL_WALLET_PATH=" + wallet_file(k).string(), "TARNWICKFELL_WALLET_KEY=" + wallet_key(k)};
  }
  // `command` inside node k's namespace.
  test::ProgramRun exec(int k, std::vector<std::string> command) {
    command.insert(command.begin(), {"exec", "--node", std::to_string(k)});
    return devnet(command);
  }
  // The built tool `name` in node k's namespace with node k's settings and wallet.
  test::ProgramRun operator_tool(int k, const std::string& name, const std::vector<std::string>& args) {
    auto command = as_operator(k);
    command.push_back(bin(name).string());
    command.insert(command.end(), args.begin(), args.end());
    return exec(k, command);
  }
  // The built tool `name` in node 1's namespace with the devnet's tool
  // settings for node 1 (written by the first `tool` run), run unattended:
  // the key (and the wallet, when given) in the environment.
  test::ProgramRun keyed_tool(const std::string& name, const std::vector<std::string>& args,
                              const fs::path& wallet = {}) {
    const fs::path settings = state() / "tool" / "node1.ini";
    if (!fs::exists(settings)) (void)tool(1, "level_peek");
    std::vector<std::string> command = {"env", "SETTINGS_PATH=" + settings.string(),
                                        std::string("TARNWICKFELL_WALLET_KEY=") + kKey};
    if (!wallet.empty()) command.push_back("TARNWICKFELL_WALLET_PATH=" + wallet.string());
    command.push_back(bin(name).string());
    command.insert(command.end(), args.begin(), args.end());
    return exec(1, command);
  }
  void wallet_tools();
  void torrent_tools();
  void cadence_meter();
  void host_ban();

  test::TempDir files;
};

chain::SavedWallet saved(const fs::path& path) {
  auto wallet = chain::deserialize_saved_wallet(test::read_file(path));
  EXPECT_TRUE(wallet) << path;
  return wallet.value_or(chain::SavedWallet{});
}

// Node 1 mines on a short seeded chain (no test time goes to a genesis
// search); 2 and 3 follow. The checks need node 2 at node 1's tip, a few
// blocks high (so node 2 is a ready peer of node 1 and holds blocks): its
// set-up and its sync of the seeded blocks.
TEST_F(DevnetTools, WalletAuditAndOperatorToolsWorkAgainstTheNetwork) {
  ASSERT_FALSE(seed(1, kHeight + 1).empty());
  start(3, 1);
  ASSERT_TRUE(status_until(
      [](const std::vector<test::DevnetNode>& lines) {
        return lines.size() == 3 && lines[0].height >= kHeight && lines[1].height == lines[0].height &&
               lines[1].tip == lines[0].tip;
      },
      limits::chain_sync(kHeight + 1)))
      << "the network did not reach height " << kHeight << "\n" << diagnosis(3);
  {
    SCOPED_TRACE("a wallet made, restored, registered; its signature checked through the other node");
    wallet_tools();
  }
  {
    SCOPED_TRACE("the torrent tools show and audit a block the network mined");
    torrent_tools();
  }
  {
    SCOPED_TRACE("the cadence meter averages the spacing of the mined blocks");
    cadence_meter();
  }
  {
    SCOPED_TRACE("the operator's node refuses a banned host and takes it back when unbanned");
    host_ban();
  }
}

void DevnetTools::wallet_tools() {
  // A new wallet, made unattended as every wallet tool below.
  test::ProgramRun r = keyed_tool("purse_forge", {files.path().string(), "new.json"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const fs::path new_wallet = files / "new.json";
  const chain::SavedWallet original = saved(new_wallet);
  EXPECT_NE(r.out.find("Short Address: " + original.short_address + "\n"), std::string::npos) << r.out;
  const auto loaded = client::load_saved_wallet(kKey, new_wallet);
  ASSERT_TRUE(loaded) << loaded.error();
  const std::string private_key(loaded->private_key.data(), loaded->private_key.size());

  // Its key image as a picture, and the key text that loading decrypts from it.
  const fs::path picture = files / "key.png";
  auto sealed = tool(1, "picture_seal", {new_wallet.string(), picture.string()});
  ASSERT_EQ(sealed.code, 0) << sealed.err;
  EXPECT_EQ(sealed.out, "Private key image written to " + picture.string() + "\n");
  r = keyed_tool("picture_unseal", {new_wallet.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, private_key + "\n");

  // Both restores rebuild the same keys; the node they ask knows no vanity name for it.
  std::ofstream(files / "private.txt") << private_key << "\n";
  const std::vector<std::pair<std::string, std::vector<std::string>>> restores = {
      {"purse_restore_picture", {picture.string(), (files / "from_picture.json").string()}},
      {"purse_restore", {(files / "private.txt").string(), (files / "from_key.json").string()}},
  };
  for (const auto& [tool, args] : restores) {
    r = keyed_tool(tool, args);
    ASSERT_EQ(r.code, 0) << tool << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Wallet written to " + args[1] + "\n"), std::string::npos) << r.out;
    const chain::SavedWallet rebuilt = saved(args[1]);
    EXPECT_EQ(rebuilt.short_address, original.short_address) << tool;
    EXPECT_EQ(rebuilt.public_key, original.public_key) << tool;
    EXPECT_EQ(rebuilt.vanity_address, std::nullopt) << tool;
    const auto reloaded = client::load_saved_wallet(kKey, args[1]);
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(std::string_view(reloaded->private_key.data(), reloaded->private_key.size()), private_key) << tool;
    // A second restore onto the same path is refused and changes nothing.
    const std::string before = test::read_file(args[1]);
    r = keyed_tool(tool, args);
    EXPECT_EQ(r.code, 1) << tool;
    EXPECT_NE(r.err.find("Error: Wallet already exists at the specified path: " + args[1]), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(args[1]), before) << tool;
  }

  // Registered with node 1, twice: the second registration is answered as registered too.
  for (int run = 0; run < 2; ++run) {
    r = keyed_tool("purse_enroll", {}, new_wallet);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Wallet registered: " + original.short_address + "\n"), std::string::npos) << r.out;
  }

  // A signed message, checked through node 2: node 1 relayed the registration,
  // so node 2's registry gives the signer's key.
  const std::string message = "pay bob 5";
  r = keyed_tool("note_seal", {message}, new_wallet);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  static const std::regex signed_line("message: pay bob 5, signature: ([0-9a-f]{1332})\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, signed_line)) << r.out;
  const std::string signature = m[1];

  // The relay of the registration to node 2 may still be on its way: one request.
  test::ProgramRun check;
  eventually(
      [&] {
        check = tool(2, "note_seal_check", {message, original.short_address, signature});
        return check.code == 0;
      },
      limits::kRequestWait);
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "valid signature\n");
  check = tool(2, "note_seal_check", {message + ".", original.short_address, signature});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.out, "invalid signature\n");
}

void DevnetTools::torrent_tools() {
  const std::string height = std::to_string(kHeight - 1);
  // From node 2 over the network, and from node 2's own torrent file: one document.
  auto peek = tool(2, "swarm_peek", {height});
  ASSERT_EQ(peek.code, 0) << peek.out << peek.err;
  auto extract = operator_tool(2, "swarm_extract", {height});
  ASSERT_EQ(extract.code, 0) << extract.out << extract.err;
  EXPECT_EQ(peek.out, extract.out);
  // The record names node 1, the network's one miner.
  const chain::SavedWallet miner = saved(wallet_file(1));
  auto document = base::json::parse(peek.out);
  ASSERT_TRUE(document && document->as_object()) << peek.out;
  const auto* mined_by = document->as_object()->find("mined_by");
  ASSERT_TRUE(mined_by && mined_by->as_string()) << peek.out;
  EXPECT_EQ(*mined_by->as_string(), miner.short_address);

  // The audit of node 2's copy of the block: the miner's key comes from the
  // registry through node 1 (node 2's configured node), or from the command line.
  const std::string miner_key = miner.public_key;
  const std::string other_key = saved(wallet_file(2)).public_key;
  const std::vector<std::string> labels = {
      "timestamp match: ", "nonce match: ",     "wallet address match: ",    "block difficulty check: ",
      "VRF match: ",       "file size check: ", "block header hash check: ", "VRF validation check: ",
      "VRF Proof check: ", "block hash check: "};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string failed;  // the one failing line, empty: all pass
  };
  const std::vector<Case> cases = {
      {"key from the registry", {height}, ""},
      {"the miner's key given", {height, miner_key}, ""},
      {"another wallet's key given", {height, other_key}, "VRF Proof check: "},
  };
  for (const auto& c : cases) {
    auto audit = operator_tool(2, "swarm_header_audit", c.args);
    EXPECT_EQ(audit.code, c.failed.empty() ? 0 : 1) << c.name << "\n" << audit.out << audit.err;
    for (const auto& label : labels) {
      const std::string verdict = label == c.failed ? "FAILED" : "PASSED";
      EXPECT_TRUE(std::regex_search(audit.out, std::regex("(^|\n)" + label + " *\\[" + verdict + "\\]\n")))
          << c.name << ": " << label << verdict << "\n"
          << audit.out;
    }
    EXPECT_TRUE(std::regex_search(audit.out, std::regex("\npiece 1 hash check: +\\[PASSED\\]\n"))) << audit.out;
    EXPECT_EQ(audit.out.find("[FAILED]") == std::string::npos, c.failed.empty()) << c.name;
    EXPECT_TRUE(
        audit.out.ends_with("\nBlock " + height + (c.failed.empty() ? " fully validated.\n" : " FAILED validation.\n")))
        << c.name << "\n"
        << audit.out;
  }
}

void DevnetTools::cadence_meter() {
  // The stamps of the first and last block as node 1 records them (its
  // torrent records, over the network): the blocks come one after another.
  const auto stamp = [&](std::uint32_t height) -> std::optional<std::uint64_t> {
    auto peek = tool(1, "swarm_peek", {std::to_string(height)});
    auto document = base::json::parse(peek.out);
    if (!document || !document->as_object()) return std::nullopt;
    const auto* info = document->as_object()->find("info");
    const auto* value = info && info->as_object() ? info->as_object()->find("timestamp") : nullptr;
    if (!value) return std::nullopt;
    return std::stoull(base::json::to_compact(*value));
  };
  const auto first = stamp(0), last = stamp(kHeight);
  ASSERT_TRUE(first && last && *last >= *first);

  const fs::path blocks = node_data(1) / "blocks" / "testnet";
  auto meter = tool(1, "cadence_meter", {"0", std::to_string(kHeight), blocks.string()});
  ASSERT_EQ(meter.code, 0) << meter.out << meter.err;
  const double mean = static_cast<double>(*last - *first) / kHeight;  // whole or half seconds at kHeight 2
  EXPECT_EQ(meter.out, fmt::format("The average time between timestamps is {:.2f} seconds.\n", mean));
}

void DevnetTools::host_ban() {
  // A client in node 3's namespace asking node 1 (with the devnet's tool
  // settings for node 1, written by its first tool run).
  auto answer = tool(1, "level_peek");
  ASSERT_EQ(answer.code, 0) << answer.err;
  const fs::path node1_settings = state() / "tool" / "node1.ini";
  const auto asks_node1 = [&] {
    auto command = as_operator(3);  // node 3's wallet, the settings naming node 1
    command[1] = "SETTINGS_PATH=" + node1_settings.string();
    command.push_back(bin("level_peek").string());
    return exec(3, command);
  };
  answer = asks_node1();
  ASSERT_EQ(answer.code, 0) << answer.out << answer.err;

  auto ban = operator_tool(1, "operator_ban_host", {"198.18.0.3"});
  ASSERT_EQ(ban.code, 0) << ban.out << ban.err;
  EXPECT_EQ(ban.out, "blocked\n");
  answer = asks_node1();
  // Refused before its hello is answered: the tool gets no node.
  EXPECT_EQ(answer.code, 1) << answer.out;
  EXPECT_NE(answer.err.find("198.18.0.1:9001: Peer closed handshake without sending a response"), std::string::npos)
      << answer.err;

  // Only the owner's wallet lifts it (the devnet's tool wallet is another).
  auto stranger = tool(1, "operator_unban_host", {"198.18.0.3"});
  EXPECT_EQ(stranger.code, 1);
  EXPECT_EQ(stranger.err, "error: Only the node owner can unblock a peer\n");
  EXPECT_EQ(asks_node1().code, 1);

  auto unban = operator_tool(1, "operator_unban_host", {"198.18.0.3"});
  ASSERT_EQ(unban.code, 0) << unban.out << unban.err;
  EXPECT_EQ(unban.out, "unblocked\n");
  answer = asks_node1();
  EXPECT_EQ(answer.code, 0) << answer.out << answer.err;
}

}  // namespace
}  // namespace tarnwickfell
