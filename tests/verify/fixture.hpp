// A chain state of its own for each verification test: block, database and
// balance folders in a temporary folder, registered wallets with real keys,
// a stand-in network map, and the mempool (connected to the test cluster only
// where a test needs it).
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chain/address.hpp"
#include "chain/block.hpp"
#include "chain/crypto/fndsa.hpp"
#include "chain/keys.hpp"
#include "mempool/schema.hpp"
#include "mempool/slot.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"
#include "support/postgres.hpp"
#include "support/temp_dir.hpp"
#include "verify/network_map_view.hpp"
#include "verify/store_chain_view.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify::testing {

// Stand-in for the peer network's map of nodes (not built yet).
class FakeNetworkMap final : public NetworkMapView {
 public:
  std::optional<VoterRecord> eligible_voter_check(std::string_view address) const override {
    std::lock_guard guard(lock_);
    auto found = nodes_.find(std::string(address));
    if (found == nodes_.end()) return std::nullopt;
    return found->second;
  }
  void set(const std::string& address, VoterRecord record) {
    std::lock_guard guard(lock_);
    nodes_[address] = record;
  }
  void erase(const std::string& address) {
    std::lock_guard guard(lock_);
    nodes_.erase(address);
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, VoterRecord> nodes_;
};

// Real wallet keys, made once per test binary from fixed seeds whose public
// keys meet the wallet key rule (a random key meets it once in 256 tries).
struct Wallet {
  std::string private_hex;
  std::string public_hex;
  base::Bytes public_key;
  std::string address;
};

inline const std::vector<Wallet>& wallets() {
  static const std::vector<Wallet> made = [] {
    std::vector<Wallet> out;
    for (unsigned n : {16u, 324u, 330u, 745u}) {
      std::array<std::uint8_t, chain::crypto::kFnDsaSeedSize> seed{};
      seed[0] = static_cast<std::uint8_t>(n);
      seed[1] = static_cast<std::uint8_t>(n >> 8);
      seed[2] = 0x77;
      auto pair = *chain::crypto::fndsa_keygen(seed);
      Wallet w;
      w.private_hex = base::hex_lower(pair.private_key);
      w.public_key = pair.public_key;
      w.public_hex = base::hex_lower(pair.public_key);
      w.address = *chain::format_short_address(*chain::short_address_from_public_key(pair.public_key));
      out.push_back(std::move(w));
    }
    return out;
  }();
  return made;
}

inline mempool::ConnectionSettings settings_for(const test::PostgresServer& server, const std::string& dbname) {
  mempool::ConnectionSettings s;
  s.host = server.host;
  s.port = static_cast<std::uint16_t>(std::stoi(server.port));
  s.user = server.user;
  s.password = server.password;
  s.dbname = dbname;
  return s;
}

class ChainFixture {
 public:
  ChainFixture() : ChainFixture(mempool::ConnectionSettings{}) {}
  explicit ChainFixture(mempool::ConnectionSettings mempool_settings)
      : chain_(open_chain(dir_)), view_(chain_), mempool_(std::move(mempool_settings)) {}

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
  void register_wallet(const Wallet& w, std::uint8_t mined = 0) {
    auto tree = chain_.db.open_tree(std::string_view(chain::kWalletRegistryTree));
    ASSERT_TRUE(tree);
    ASSERT_TRUE(tree->insert(*chain::parse_short_address(w.address), w.public_key));
    map_.set(w.address, VoterRecord{0, 0, mined});
  }
  void credit(const std::string& address, const std::string& coin, std::uint64_t amount) {
    auto done = chain_.balance_sheet().update_balance_sheet(address, amount, coin, "addition");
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
  static store::ChainState open_chain(const test::TempDir& dir) {
    config::NetworkPaths paths;
    paths.block_dir = (dir / "blocks").string();
    paths.db_dir = (dir / "db").string();
    paths.balance_sheet_dir = (dir / "balances").string();
    paths.address_suffix = "vekt";
    std::filesystem::create_directories(paths.block_dir);
    return *store::ChainState::open(paths);
  }

  test::TempDir dir_;
  store::ChainState chain_;
  StoreChainView view_;
  FakeNetworkMap map_;
  mempool::MempoolClientSlot mempool_;
};

}  // namespace tarnwickfell::verify::testing
