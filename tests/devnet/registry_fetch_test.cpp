// A node whose wallet registry lacks the entry of a wallet that a peer's
// block names (a registration relay that never reached it) takes the block:
// the entry is fetched from its peers before the block is judged, and the
// node ends on the same tip with the same block and balance files as a node
// that held the entry all along.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>

#include "chain/address.hpp"
#include "chain/wallet_registry.hpp"
#include "config/network_paths.hpp"
#include "config/settings.hpp"
#include "devnet/maker_devnet.hpp"
#include "store/kv.hpp"

namespace tarnwickfell {
namespace {

namespace limits = test::devnet_limits;
using namespace std::chrono_literals;

class RegistryFetchDevnet : public test::MakerDevnetFixture {
 protected:
  // Node k's registry tree, in its chain database beside the running node
  // (LMDB serialises this process's writes with the node's).
  store::Result<store::Tree> registry_of(int k) const {
    auto settings = config::load_settings_file(node_dir(k) / "settings.ini");
    if (!settings) return std::unexpected(settings.error());
    const auto paths = config::network_paths_with([&] { return *settings; });
    auto db = store::Store::open(paths.db_dir);
    if (!db) return std::unexpected(db.error());
    return db->open_tree(chain::kWalletRegistryTree);
  }
  bool holds_entry(int k, base::ByteView address) const {
    auto tree = registry_of(k);
    auto held = tree ? tree->contains(address) : store::Result<bool>(false);
    return held && *held;
  }
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }
};

TEST_F(RegistryFetchDevnet, ANodeLackingAPaidWalletsEntryTakesTheBlockWithTheEntryFetchedFromItsPeers) {
  // Node 1 mines, nodes 2 and 3 validate, on one funded chain whose last
  // block is node 2's wallet's, so the fairness gate lets node 1 mine on.
  ASSERT_EQ(seed(1, 220, {2}).size(), 2u);
  copy_chain(1, 2);
  (void)seed(2, 1);
  copy_chain(2, 1);
  copy_chain(2, 3);
  start(3, 1);
  // Node 3's links to both are set up and acknowledged: blocks are fetched over ready links only.
  ASSERT_TRUE(eventually([&] { return occurrences(logs(3), "[connection_manager] link ready:") >= 2; },
                         2 * limits::kPeerSetUp))
      << diagnosis(3);

  // A tool wallet registered with node 1, which relays the registration.
  const auto enrolled = devnet({"fund", "payee", "--coins", "0"});
  ASSERT_EQ(enrolled.code, 0) << enrolled.err;
  std::string payee;
  std::istringstream(enrolled.out) >> payee;
  const auto address = chain::parse_short_address(payee);
  ASSERT_TRUE(address) << enrolled.out;
  const base::ByteView key(address->data(), address->size());
  ASSERT_TRUE(eventually([&] { return holds_entry(2, key) && holds_entry(3, key); }, limits::kRequestWait));

  // Node 3 loses the payee's entry and the miner's, as if their
  // registrations had never reached it. Its links stay up, so no set-up's
  // registry sync brings them back: the miner's entry comes with the block's
  // record from its sender, the payee's when the block is judged.
  const auto miner_address = chain::parse_short_address(address_of(1));
  ASSERT_TRUE(miner_address);
  const base::ByteView mined_by(miner_address->data(), miner_address->size());
  {
    auto tree = registry_of(3);
    ASSERT_TRUE(tree) << tree.error();
    for (base::ByteView lost : {key, mined_by}) {
      auto removed = tree->remove(lost);
      ASSERT_TRUE(removed && *removed);
    }
  }
  ASSERT_FALSE(holds_entry(3, key) || holds_entry(3, mined_by));

  // Node 1's wallet pays the wallet; the block that holds the payment names it.
  auto pay = make("payment_maker", {"vekt", "100", payee, "1", "0"}, {});
  ASSERT_EQ(pay.status, 0) << pay.out << pay.err;
  const auto relayed = relay_file(pay.path);
  ASSERT_EQ(relayed.code, 0) << relayed.out << relayed.err;
  const auto mined = mined_height(pay.hash, limits::more_blocks(2), 1);
  ASSERT_TRUE(mined) << diagnosis(3);
  EXPECT_TRUE(mined_height(pay.hash, limits::kRequestWait, 3)) << "node 3 refused the block\n" << diagnosis(3);
  EXPECT_TRUE(log_shows(3, "registry entries a judgement needed")) << diagnosis(3);
  EXPECT_TRUE(holds_entry(3, key) && holds_entry(3, mined_by));

  // The miner stopped, both validators settle on one tip: their files agree.
  const pid_t miner = node_pid(1);
  ASSERT_EQ(::kill(miner, SIGKILL), 0);
  ASSERT_TRUE(gone_within(miner, limits::kKilled));
  ASSERT_TRUE(status_until(
      [&](const std::vector<test::DevnetNode>& lines) {
        return lines.size() == 3 && lines[1].height >= *mined && lines[1].tip == lines[2].tip;
      },
      limits::kRequestWait))
      << diagnosis(3);
  EXPECT_TRUE(data_files(3, "blocks") == data_files(2, "blocks")) << "block files of node 3 differ from node 2's";
  EXPECT_TRUE(data_files(3, "balances") == data_files(2, "balances"))
      << "balance files of node 3 differ from node 2's";
  EXPECT_EQ(test::read_file(balance_file(3, payee)), test::read_file(balance_file(2, payee)));
}

}  // namespace
}  // namespace tarnwickfell
