// Secondary indexes of the chain: the history of each wallet, the campaigns of
// an advertiser, the loan contracts of a party, the payments and claims of a
// contract, and the marker of finalized block rewards.
//
// Keys (integers big-endian behind an address or hash, so one address or
// contract lists its entries by height, then by 1-based record position):
//   wallet_tx_index           address 22 | height | position        (30) -> tx hash
//   marketing_campaign_index  address 22 | campaign u64 | height | position (38) -> tx hash
//   loan_contract_index       address 22 | height | position        (30) -> contract hash
//   loan_activity_index       contract hash | height | position     (40) -> payment or claim hash
//   finalized_rewards         height u32 little-endian (4)          -> "true"
// Addresses are their parsed short-address bytes, so the upper- and lower-case
// texts of one address give one key.
//
// The index_* operations only stage TreeInsert effects; rewards_index and
// remove_wallet_tx_index_entries write at once.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/pending_effects.hpp"
#include "store/undo_journal.hpp"

namespace tarnwickfell::store {

inline constexpr std::size_t kWalletTxIndexKeySize = 30;
inline constexpr std::size_t kMarketingIndexKeySize = 38;
inline constexpr std::size_t kLoanActivityKeySize = 40;
inline constexpr std::string_view kFinalizedMarker = "true";

using AddressTexts = std::vector<std::string_view>;

// A block reward waiting in the immature-reward window.
struct ImmatureReward {
  std::string miner;
  std::array<std::uint8_t, 32> tx_hash{};
  std::uint64_t value = 0;
  std::uint32_t height = 0;
  std::uint32_t position = 0;
  bool operator==(const ImmatureReward&) const = default;
};

Result<Bytes> wallet_tx_index_key(std::string_view address, std::uint32_t height, std::uint32_t position);
Bytes finalized_rewards_key(std::uint32_t height);

// One entry per distinct address (a self-transfer is indexed once).
Result<void> index_wallet_transaction(PendingEffects& effects, const AddressTexts& addresses, std::uint32_t height,
                                      std::uint32_t position, ByteView tx_hash);
// The same for a position given as u64: "Wallet transaction index overflowed"
// from 2^32 on, staging nothing.
Result<void> index_wallet_transaction_checked(PendingEffects& effects, const AddressTexts& addresses,
                                              std::uint32_t height, std::uint64_t index, ByteView tx_hash);
Result<void> index_marketing_campaign(PendingEffects& effects, std::string_view advertiser, std::uint64_t campaign,
                                      std::uint32_t height, std::uint32_t position, ByteView tx_hash);
// Lender, then borrower (skipped when it is the lender).
Result<void> index_loan_contract(PendingEffects& effects, std::string_view lender, std::string_view borrower,
                                 std::uint32_t height, std::uint32_t position, ByteView contract_hash);
Result<void> index_loan_activity(PendingEffects& effects, std::string_view contract_hash_hex, std::uint32_t height,
                                 std::uint32_t position, ByteView tx_hash);

// True when the reward of that height has been finalized; false also when the
// marker cannot be read.
bool open_finalized_rewards(const Store& db, std::uint32_t height);
// Credits a reward leaving the window, with its history entry and marker,
// once per height. All or nothing: a failing step takes the earlier ones back.
// `taken_back`, when given, receives the entries that take the finalization back.
Result<void> rewards_index(const ChainState& state, const ImmatureReward& reward, UndoJournal* taken_back = nullptr);

// Removes every history entry of the addresses at the stored transaction's height.
Result<void> remove_wallet_tx_index_entries(const Store& db, const AddressTexts& addresses, ByteView tx_hash);

// The distinct 32-byte values under keys that start with `prefix`, in key order.
Result<std::vector<Bytes>> list_loan_contract_index(const Store& db, std::string_view tree, ByteView prefix);

}  // namespace tarnwickfell::store
