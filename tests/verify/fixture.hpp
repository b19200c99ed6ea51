// A chain database, balance sheet and block folder in a temporary folder, a
// prepared mempool on a scratch database of the test cluster, registered
// wallets with real keys, and FakeNetworkMap standing in for the peer
// network's map of nodes (not built yet) behind NetworkMapView.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/number.hpp"
#include "chain/address.hpp"
#include "chain/crypto/fndsa.hpp"
#include "chain/keys.hpp"
#include "mempool/fixture.hpp"
#include "mempool/schema.hpp"
#include "mempool/slot.hpp"
#include "store/block_file.hpp"
#include "store/txid_lookup.hpp"
#include "support/postgres.hpp"
#include "support/temp_dir.hpp"
#include "verify/check_steps.hpp"
#include "verify/kind_checks.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify::testing {

// Stand-in for the peer network's node map: records by address text.
class FakeNetworkMap final : public NetworkMapView {
 public:
  std::map<std::string, VoterRecord, std::less<>> nodes;
  std::optional<VoterRecord> eligible_voter_check(std::string_view address) const override {
    auto it = nodes.find(address);
    if (it == nodes.end()) return std::nullopt;
    return it->second;
  }
};

struct Wallet {
  std::string address;
  std::string private_hex;
  std::string sign(std::string_view hash) const { return chain::sign_with_wallet_key(hash, private_hex); }
};

// A payment of `value` in the base coin with its one-percent fee, signed by `from`.
inline chain::TransferTransaction signed_transfer(const Wallet& from, const Wallet& to, std::uint64_t value,
                                                  std::uint32_t time) {
  chain::TransferTransaction tx;
  tx.time = time;
  tx.value = value;
  tx.coin = base_coin_ticker();
  tx.sender = from.address;
  tx.receiver = to.address;
  tx.txfee = one_percent_rounded_up(value);
  tx.signature = from.sign(chain::transfer_tx_hash(tx));
  return tx;
}

inline std::string padded(std::string s, std::size_t width = 15) {
  s.resize(width, ' ');
  return s;
}

// Key pairs whose public keys meet the wallet key rule (about one in 256 do),
// from fixed seeds found once, so that a test makes each key in one step.
inline const chain::KeyPair& shared_key(std::size_t n) {
  static constexpr std::array<std::uint32_t, 8> kSeeds = {26, 396, 457, 927, 1007, 1080, 1463, 2139};
  static std::array<std::unique_ptr<chain::KeyPair>, 8> keys;
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!keys.at(n)) {
    std::array<std::uint8_t, chain::crypto::kFnDsaSeedSize> seed{};
    for (int i = 0; i < 3; ++i) seed[i] = static_cast<std::uint8_t>(kSeeds[n] >> (8 * i));
    seed[47] = 0x77;
    auto pair = chain::crypto::fndsa_keygen(seed);
    keys[n] = std::make_unique<chain::KeyPair>(chain::KeyPair{std::move(pair->private_key), std::move(pair->public_key)});
  }
  return *keys[n];
}

using mempool::testing::settings_for;

struct Environment {
  explicit Environment(const test::PostgresServer& server)
      : chain{*store::Store::open(dir / "db"), store::BlockFolder{dir / "blocks", "vekt"}, dir / "balances"},
        pg(server),
        slot(settings_for(server, pg.name())),
        view(chain),
        ctx{chain, slot, view, network} {
    std::filesystem::create_directories(chain.blocks.dir);
    auto prepared = mempool::prepare_mempool(slot);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().text);
  }

  // A wallet with key `n`, entered in the wallet registry.
  Wallet wallet(std::size_t n) {
    const auto& key = shared_key(n);
    const auto address = *chain::short_address_from_public_key(key.public_key);
    put("wallet_registry", base::ByteView(address), key.public_key);
    return Wallet{*chain::format_short_address(address), base::hex_lower(base::ByteView(key.private_key))};
  }
  void put(std::string_view tree, base::ByteView key, base::ByteView value) {
    auto t = chain.db.open_tree(tree);
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(t->insert(key, value));
  }
  void put(std::string_view tree, std::string_view key, std::string_view value) {
    put(tree, base::as_bytes(key), base::as_bytes(value));
  }
  void credit(const std::string& address, std::string_view coin, std::uint64_t amount) {
    auto r = chain.balance_sheet().update_balance_sheet(address, amount, coin, store::kAddition);
    ASSERT_TRUE(r) << r.error();
  }
  void credit_base(const std::string& address, std::uint64_t amount) { credit(address, base_coin_ticker(), amount); }
  // Marks a hash as recorded in the chain (tree `txid`).
  void record_txid(std::string_view hash_hex) { put("txid", *base::hex_decode(hash_hex), base::as_bytes("1:1")); }
  // Saves `records` (framed) as the block of `height` and indexes each under its hash.
  void save_block(std::uint64_t height, const std::vector<std::pair<std::string, base::Bytes>>& records) {
    base::Bytes bytes(store::kFirstRecordOffset, 0);
    std::uint32_t position = 1;
    for (const auto& [hash, record] : records) {
      bytes.insert(bytes.end(), record.begin(), record.end());
      const std::string at = store::format_txid_location({height, position++});
      put("txid", *base::hex_decode(hash), base::as_bytes(at));
    }
    ASSERT_TRUE(store::write_block_file(chain.blocks, height, bytes));
  }
  mempool::Rows sql(std::string_view text, mempool::Params params = {}) {
    auto rows = (*slot.get_mempool_client())->query(text, std::move(params));
    EXPECT_TRUE(rows) << text << ": " << (rows ? "" : rows.error().text);
    return rows ? *rows : mempool::Rows{};
  }

  test::TempDir dir;
  store::ChainState chain;
  test::ScratchDatabase pg;
  mempool::MempoolClientSlot slot;
  StoreChainView view;
  FakeNetworkMap network;
  VerifyContext ctx;
};

// Test base: skips without the cluster, builds a fresh environment per test.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_POSTGRES(server);
    env = std::make_unique<Environment>(server);
  }
  std::unique_ptr<Environment> env;
};

// The text of a result: "" for success, else the failure text.
inline std::string outcome(const CheckResult& r) { return r ? *r : r.error(); }

}  // namespace tarnwickfell::verify::testing
