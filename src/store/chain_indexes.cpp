// Index keys and staging, reward finalization, history removal and loan index listing.
#include "store/chain_indexes.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "base/number.hpp"
#include "chain/address.hpp"
#include "config/network_paths.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::store {

namespace {

// Builds the keys of the chain's secondary indexes and stages, writes, removes or lists their
// entries. Apart from the finalized-reward marker, a key is an address or hash followed by
// big-endian numbers, so its entries sort by those numbers. The staging functions parse their
// addresses or hash first and only then push effects. Reward finalization writes straight to the
// store instead, journals each step it completes, and rolls those back when a later one fails. Its
// marker keeps a second call for the same height from crediting the reward again.
template <class T>
void put_be(Bytes& out, T value) {
  for (std::size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Height 258 and position 1 append 0 0 1 2 0 0 0 1 to the head; the fixed widths keep the entries
// of one head sorted by height, then position.
Bytes height_position_key(ByteView head, std::uint32_t height, std::uint32_t position) {
  Bytes key(head.begin(), head.end());
  put_be(key, height);
  put_be(key, position);
  return key;
}

Result<chain::ShortAddress> parsed(std::string_view address, std::string_view failure) {
  auto bytes = chain::parse_short_address(address);
  if (!bytes) return std::unexpected(std::string(failure) + std::string(address));
  return *bytes;
}

constexpr std::string_view kInvalidHistoryAddress = "Invalid wallet history address: ";

// The distinct short addresses of the texts, in order of first appearance.
Result<std::vector<chain::ShortAddress>> distinct_addresses(const AddressTexts& addresses, std::string_view failure) {
  std::vector<chain::ShortAddress> out;
  for (std::string_view text : addresses) {
    auto bytes = parsed(text, failure);
    if (!bytes) return std::unexpected(bytes.error());
    if (std::find(out.begin(), out.end(), *bytes) == out.end()) out.push_back(*bytes);
  }
  return out;
}

}  // namespace

Result<Bytes> wallet_tx_index_key(std::string_view address, std::uint32_t height, std::uint32_t position) {
  auto bytes = parsed(address, kInvalidHistoryAddress);
  if (!bytes) return std::unexpected(bytes.error());
  return height_position_key(*bytes, height, position);
}

Bytes finalized_rewards_key(std::uint32_t height) {
  Bytes key(4);
  // Least significant byte first, unlike the other keys here: 258 gives 2 1 0 0. The marker's
  // writer and its check both depend on this order.
  base::store_le(key.data(), height);
  return key;
}

Result<void> index_wallet_transaction(PendingEffects& effects, const AddressTexts& addresses, std::uint32_t height,
                                      std::uint32_t position, ByteView tx_hash) {
  // All addresses are parsed before the first effect is pushed, so one bad address stages nothing
  // for the others.
  auto distinct = distinct_addresses(addresses, kInvalidHistoryAddress);
  if (!distinct) return std::unexpected(distinct.error());
  for (const auto& address : *distinct)
    push_index_effect(effects, kWalletTxIndexTree, height_position_key(address, height, position), tx_hash);
  return {};
}

Result<void> index_wallet_transaction_checked(PendingEffects& effects, const AddressTexts& addresses,
                                              std::uint32_t height, std::uint64_t index, ByteView tx_hash) {
  // Checked before the cast: 4294967295 still fits, while 4294967296 would wrap to 0 and give the
  // key of position 0.
  if (index > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string("Wallet transaction index overflowed"));
  return index_wallet_transaction(effects, addresses, height, static_cast<std::uint32_t>(index), tx_hash);
}

Result<void> index_marketing_campaign(PendingEffects& effects, std::string_view advertiser, std::uint64_t campaign,
                                      std::uint32_t height, std::uint32_t position, ByteView tx_hash) {
  auto bytes = parsed(advertiser, "Invalid marketing advertiser address: ");
  if (!bytes) return std::unexpected(bytes.error());
  Bytes head(bytes->begin(), bytes->end());
  put_be(head, campaign);
  push_index_effect(effects, kMarketingCampaignIndexTree, height_position_key(head, height, position), tx_hash);
  return {};
}

Result<void> index_loan_contract(PendingEffects& effects, std::string_view lender, std::string_view borrower,
                                 std::uint32_t height, std::uint32_t position, ByteView contract_hash) {
  auto parties = distinct_addresses({lender, borrower}, "Invalid loan contract index address: ");
  if (!parties) return std::unexpected(parties.error());
  for (const auto& party : *parties)
    push_index_effect(effects, kLoanContractIndexTree, height_position_key(party, height, position), contract_hash);
  return {};
}

Result<void> index_loan_activity(PendingEffects& effects, std::string_view contract_hash_hex, std::uint32_t height,
                                 std::uint32_t position, ByteView tx_hash) {
  auto contract = base::hex_decode(contract_hash_hex);
  if (!contract) return std::unexpected("Invalid loan activity contract hash: " + contract.error());
  push_index_effect(effects, kLoanActivityIndexTree, height_position_key(*contract, height, position), tx_hash);
  return {};
}

bool open_finalized_rewards(const Store& db, std::uint32_t height) {
  auto tree = db.tree_for_reading(base::as_bytes(kFinalizedRewardsTree));
  if (!tree) return false;
  auto marker = tree->get(finalized_rewards_key(height));
  // Only the marker's presence counts; its value is not compared.
  return marker && marker->has_value();
}

Result<void> rewards_index(const ChainState& state, const ImmatureReward& reward, UndoJournal* taken_back) {
  if (open_finalized_rewards(state.db, reward.height)) return {};
  UndoJournal done;
  auto fail = [&](std::string failure) -> Result<void> {
    (void)rollback_applied_effects(done, state);
    return std::unexpected(std::move(failure));
  };
  // A zero reward changes no balance but still gets its history entry and marker.
  if (reward.value != 0) {
    // Nothing has been journaled yet when this fails, so it returns directly; later failures go
    // through fail, which rolls back what done lists.
    if (auto r = state.balance_sheet().update_balance_sheet(reward.miner, reward.value, config::kCoinTicker, "addition"); !r)
      return std::unexpected("Failed to finalize reward balance: " + r.error());
    done.push_back(applied::BalanceApplied{reward.miner, std::string(config::kCoinTicker), reward.value,
                                           BalanceOperand::Addition});
  }
  // The address is parsed after the credit, so a bad one has to take the credit back.
  auto key = wallet_tx_index_key(reward.miner, reward.height, reward.position);
  if (!key) return fail(key.error());

  // Each marker write journals what it replaced, so a later failure can put it back.
  struct Step {
    std::string_view tree;
    Bytes key;
    ByteView value;
    std::string_view open_failure;
    std::string_view write_failure;
  };
  // The marker comes last, so it is written only after the credit and the history entry have
  // succeeded. The tree names are constants, which matters because the journal entry keeps the
  // name as a view.
  const Step steps[] = {
      {kWalletTxIndexTree, std::move(*key), reward.tx_hash, "Failed to open wallet transaction index: ",
       "Failed to insert wallet transaction index: "},
      {kFinalizedRewardsTree, finalized_rewards_key(reward.height), base::as_bytes(kFinalizedMarker),
       "Failed to open finalized reward tree: ", "Failed to store finalized reward marker: "},
  };
  for (const auto& step : steps) {
    auto tree = state.db.open_tree(step.tree);
    if (!tree) return fail(std::string(step.open_failure) + tree.error());
    // The prior value has to be read before insert overwrites it; none records that the key was
    // absent.
    auto previous = tree->get(step.key);
    if (!previous) return fail(std::string(step.write_failure) + previous.error());
    if (auto r = tree->insert(step.key, step.value); !r) return fail(std::string(step.write_failure) + r.error());
    // Journaled only once the insert has succeeded, so a rollback does not touch a write that was
    // not made.
    done.push_back(applied::TreeEntryReplaced{step.key, std::move(*previous), step.tree});
  }
  if (taken_back) *taken_back = std::move(done);
  return {};
}

Result<void> remove_wallet_tx_index_entries(const Store& db, const AddressTexts& addresses, ByteView tx_hash) {
  auto txid = db.open_tree(kTxidTree);
  if (!txid) return std::unexpected("Failed to open txid tree: " + txid.error());
  auto location = txid->get(tx_hash);
  if (!location) return std::unexpected("Failed to read txid tree: " + location.error());
  // An unknown transaction has no height to search, so there is nothing to remove and the call
  // succeeds.
  if (!*location) return {};
  std::string_view text = base::as_chars(**location);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string("Invalid txid location value."));
  // The location text starts with the height and a colon: "258:3" gives 258, and what follows the
  // colon is not read.
  auto height = base::parse_integer<std::uint32_t>(text.substr(0, colon));
  if (!height) return std::unexpected("Invalid txid block height: " + height.error());

  auto index = db.open_tree(kWalletTxIndexTree);
  if (!index) return std::unexpected("Failed to open wallet transaction index: " + index.error());
  auto distinct = distinct_addresses(addresses, kInvalidHistoryAddress);
  if (!distinct) return std::unexpected(distinct.error());
  for (const auto& address : *distinct) {
    Bytes prefix(address.begin(), address.end());
    // Address and height make a 26-byte prefix (22 + 4) that leaves the position open, so the
    // address's entries for other transactions at that height match too.
    put_be(prefix, *height);
    // Keys are gathered during the walk and removed after it, so the tree is not changed while
    // being visited.
    std::vector<Bytes> keys;
    auto r = index->visit_prefix(prefix, Direction::Forward, [&](ByteView key, ByteView) {
      keys.emplace_back(key.begin(), key.end());
      return true;
    });
    if (!r) return std::unexpected("Failed to remove wallet transaction index: " + r.error());
    for (const auto& key : keys)
      if (auto removed = index->remove(key); !removed)
        return std::unexpected("Failed to remove wallet transaction index: " + removed.error());
  }
  return {};
}

Result<std::vector<Bytes>> list_loan_contract_index(const Store& db, std::string_view tree, ByteView prefix) {
  auto t = db.open_tree(tree);
  if (!t) return std::unexpected("Failed to open " + std::string(tree) + ": " + t.error());
  std::vector<Bytes> out;
  auto r = t->visit_prefix(prefix, Direction::Forward, [&](ByteView, ByteView value) {
    // Values of other lengths are passed over without an error. A hash stored under two keys is
    // listed once, at its first key, and returning true keeps the walk going.
    if (value.size() == 32 && std::none_of(out.begin(), out.end(), [&](const Bytes& b) { return std::ranges::equal(b, value); }))
      out.emplace_back(value.begin(), value.end());
    return true;
  });
  if (!r) return std::unexpected("Failed to read " + std::string(tree) + ": " + r.error());
  return out;
}

}  // namespace tarnwickfell::store
