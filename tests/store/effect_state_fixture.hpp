// A chain database with its fixed trees opened and a balance folder beside
// it, a byte-exact text dump of both, and builders of the small values the
// effect tests stage (addresses, vote records, node lists).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/hex.hpp"
#include "store/state_trees.hpp"
#include "store/undo_journal.hpp"
#include "support/chain_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::store::test {

using tarnwickfell::test::address_bytes;
using tarnwickfell::test::address_text;

inline const std::string kBaseCoin = "VEKT           ";

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes filled(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }
inline Bytes concat(Bytes a, ByteView b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EffectStateTest : public ::testing::Test {
 public:
  EffectStateTest() {
    EXPECT_TRUE(open_fixed_chain_trees(db).has_value());
    std::filesystem::create_directories(balance_root());
  }
  ~EffectStateTest() override { db.set_write_fault_hook({}); }

  std::filesystem::path balance_root() const { return dir.path() / "balances"; }

  void put(std::string_view tree, ByteView key, ByteView value) {
    ASSERT_TRUE(db.open_tree(tree)->insert(key, value).has_value());
  }
  void put(ByteView tree, ByteView key, ByteView value) {
    ASSERT_TRUE(db.open_tree(tree)->insert(key, value).has_value());
  }
  std::optional<Bytes> get(std::string_view tree, ByteView key) const { return *db.open_tree(tree)->get(key); }
  std::optional<Bytes> get(ByteView tree, ByteView key) const { return *db.open_tree(tree)->get(key); }
  void register_wallet(std::uint8_t seed) { put(chain::kWalletRegistryTree, address_bytes(seed), filled(8, seed)); }
  void credit(std::string_view address, std::uint64_t amount, std::string_view coin = kBaseCoin) {
    ASSERT_TRUE(state.balance_sheet().update_balance_sheet(address, amount, coin, "addition").has_value());
  }
  std::uint64_t balance(std::string_view address, std::string_view coin = kBaseCoin) const {
    return *state.balance_sheet().read_balance_file(address, coin);
  }

  // Every tree name, entry and balance-folder item, one line each, in hex.
  std::string dump() const {
    std::string out;
    std::vector<Bytes> names = db.tree_names().value();
    for (const auto& name : names) out += "tree " + base::hex_lower(name) + "\n";
    names.insert(names.begin(), Bytes{});
    for (const auto& name : names) {
      std::vector<Entry> entries = db.open_tree(ByteView(name))->entries().value();
      for (const auto& e : entries)
        out += "entry " + base::hex_lower(name) + " " + base::hex_lower(e.key) + " = " + base::hex_lower(e.value) + "\n";
    }
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(balance_root())) {
      std::string rel = std::filesystem::relative(item.path(), balance_root()).string();
      files[rel] = item.is_directory() ? "dir" : "file " + base::hex_lower(tarnwickfell::test::read_file(item.path()));
    }
    for (const auto& [path, what] : files) out += "balance " + path + " " + what + "\n";
    return out;
  }

  // Makes the n-th store write from now on (1-based) fail with "injected".
  void fail_write(std::size_t n) {
    auto count = std::make_shared<std::size_t>(0);
    db.set_write_fault_hook([count, n]() -> std::optional<std::string> {
      if (++*count == n) return std::string("injected");
      return std::nullopt;
    });
  }
  // Counts the store writes from now on.
  std::shared_ptr<std::size_t> count_writes() {
    auto count = std::make_shared<std::size_t>(0);
    db.set_write_fault_hook([count]() -> std::optional<std::string> {
      ++*count;
      return std::nullopt;
    });
    return count;
  }

  tarnwickfell::test::TempDir dir;
  Store db = *Store::open(dir.path() / "chain");
  ChainState state{db, BlockFolder{dir.path() / "blocks", "vekt"}, dir.path() / "balances"};
};

// Governance values: a proposal key, votes keyed by voter seed, records with
// the vote byte where the stored records carry it.
inline Bytes proposal_key(std::uint8_t fill = 0xA1) { return filled(32, fill); }
inline Bytes document_hash(std::uint8_t fill = 0xD0) { return filled(32, fill); }
inline const std::string kLocation = [] {
  std::string s = "https://example.org/dev-document";
  s.resize(100, ' ');
  return s;
}();
inline Bytes proposal_vote_record(std::uint8_t vote) {
  Bytes r(734, 0x11);
  r[59] = vote;
  return r;
}
inline Bytes activation_vote_record(std::uint8_t vote) {
  Bytes r(866, 0x22);
  std::copy(kLocation.begin(), kLocation.end(), r.begin() + 69);
  r[191] = vote;
  return r;
}
inline Bytes proposal_vote_key(std::uint8_t voter, const Bytes& proposal = proposal_key()) {
  return concat(proposal, address_bytes(voter));
}
inline Bytes activation_vote_key(std::uint8_t voter) {
  return concat(concat(proposal_key(), document_hash()), address_bytes(voter));
}
// Voter seeds 1, 2, ... n as 22-byte short addresses.
inline std::vector<Bytes> voters(std::uint8_t n) {
  std::vector<Bytes> out;
  for (std::uint8_t s = 1; s <= n; ++s) out.push_back(address_bytes(s));
  return out;
}
inline constexpr std::uint64_t kNow = 100'000'000;
// n nodes, seeds 1..n, each on its own IP, old enough and with 200 mined blocks.
inline std::vector<NetworkNodeEntry> live_nodes(std::uint8_t n) {
  std::vector<NetworkNodeEntry> out;
  for (std::uint8_t s = 1; s <= n; ++s) out.push_back({address_text(s), "198.18.0." + std::to_string(s), 0, 0, 200});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  return out;
}
inline pending::ActivationVote activation_vote(std::uint8_t voter, std::uint8_t vote, std::vector<Bytes> eligible,
                                               std::uint32_t height) {
  Bytes pdk = concat(proposal_key(), document_hash());
  return pending::ActivationVote{proposal_key(), pdk, activation_vote_key(voter), activation_vote_record(vote),
                                 base::hex_lower(document_hash()), kLocation, std::move(eligible), height};
}

}  // namespace tarnwickfell::store::test
