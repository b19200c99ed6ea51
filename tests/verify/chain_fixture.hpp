// A chain state of its own for the block and service tests, built on the
// shared verification fixture: block, database and balance folders in a
// temporary folder, registered wallets with real keys, FakeNetworkMap, and a
// mempool slot that is connected to the test cluster only on request.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "chain/block.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"
#include "support/temp_chain.hpp"
#include "fixture.hpp"

namespace tarnwickfell::verify::testing {

struct KeyedWallet {
  std::string private_hex;
  base::Bytes public_key;
  std::string address;
};

// Wallets of the first four shared keys.
inline const std::vector<KeyedWallet>& wallets() {
  static const std::vector<KeyedWallet> made = [] {
    std::vector<KeyedWallet> out;
    for (std::size_t n = 0; n < 4; ++n) {
      const chain::KeyPair& pair = shared_key(n);
      out.push_back(KeyedWallet{base::hex_lower(base::ByteView(pair.private_key)), pair.public_key,
                                *chain::format_short_address(*chain::short_address_from_public_key(pair.public_key))});
    }
    return out;
  }();
  return made;
}

class ChainFixture {
 public:
  ChainFixture() : ChainFixture(mempool::ConnectionSettings{}) {}
  explicit ChainFixture(mempool::ConnectionSettings mempool_settings)
      : chain_(test::open_temp_chain(dir_)), view_(chain_), mempool_(std::move(mempool_settings)) {}

  // Connects the mempool and creates its tables.
  void connect_mempool() {
    auto prepared = mempool::prepare_mempool(mempool_);
    ASSERT_TRUE(prepared) << prepared.error().text;
  }

  VerifyContext context() const { return VerifyContext{chain_, mempool_, view_, map_}; }
  const store::ChainState& chain() const { return chain_; }
  FakeNetworkMap& network_map() { return map_; }
  mempool::MempoolClientSlot& mempool() { return mempool_; }

  // Records the wallet in the registry and as an active node with `mined` blocks.
  void register_wallet(const KeyedWallet& w, std::uint8_t mined = 0) {
    auto tree = chain_.db.open_tree(std::string_view(chain::kWalletRegistryTree));
    ASSERT_TRUE(tree);
    ASSERT_TRUE(tree->insert(*chain::parse_short_address(w.address), w.public_key));
    map_.nodes[w.address] = VoterRecord{0, 0, mined};
  }
  void credit(const std::string& address, const std::string& coin, std::uint64_t amount) {
    auto done = chain_.balance_sheet().update_balance_sheet(address, amount, coin, store::kAddition);
    ASSERT_TRUE(done) << done.error();
  }
  // Writes the block file of a height and makes it the chain height.
  void save_block(std::uint32_t height, const chain::BlockRecord& block) {
    auto bytes = chain::block_to_bytes(block);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_TRUE(store::write_block_file(chain_.blocks, height, *bytes));
    ASSERT_TRUE(store::set_block_height(chain_.db, height));
  }

 private:
  test::TempDir dir_;
  store::ChainState chain_;
  StoreChainView view_;
  FakeNetworkMap map_;
  mempool::MempoolClientSlot mempool_;
};

// Test base with a ChainFixture whose mempool is a fresh database of the
// test cluster; skips without the cluster (fails when it is required).
class MempoolChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_POSTGRES(server);
    db = std::make_unique<test::ScratchDatabase>(server);
    fixture = std::make_unique<ChainFixture>(settings_for(server, db->name()));
    fixture->connect_mempool();
  }
  std::unique_ptr<test::ScratchDatabase> db;
  std::unique_ptr<ChainFixture> fixture;
};

}  // namespace tarnwickfell::verify::testing
