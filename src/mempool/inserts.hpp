// The mempool inserts of the user transaction kinds: one pending row per
// submitted (or restored) transaction in its kind's table.
//
// Every insert encodes the record for `original`, checks the fee and then
// each amount against the signed 64-bit range (a larger value is refused
// with the kind's own text and nothing is written), hashes the record, takes
// the shared client and runs one INSERT with typed parameters (the digests
// of the signatures among them, see tables.hpp); a database
// error (the unique signature and vote indexes among them) is returned with
// its text. u32 fields go as int4 with the same bits, u8 fields as int2,
// texts with their padding. No duplicate check happens here.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chain/delete_key.hpp"
#include "chain/governance_kinds.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/kinds/vanity_address.hpp"
#include "chain/storage_kinds.hpp"
#include "mempool/slot.hpp"

namespace tarnwickfell::mempool {

Result<void> insert_transfer_mempool(const MempoolClientSlot& slot, const chain::TransferTransaction& tx);
Result<void> insert_create_token_mempool(const MempoolClientSlot& slot, const chain::CreateTokenTransaction& tx);
Result<void> insert_create_nft_mempool(const MempoolClientSlot& slot, const chain::CreateNftTransaction& tx);
Result<void> insert_burn_mempool(const MempoolClientSlot& slot, const chain::BurnTransaction& tx);
Result<void> insert_issue_token_mempool(const MempoolClientSlot& slot, const chain::IssueTokenTransaction& tx);
Result<void> insert_marketing_mempool(const MempoolClientSlot& slot, const chain::MarketingTransaction& tx);
Result<void> insert_swap_mempool(const MempoolClientSlot& slot, const chain::SwapTransaction& tx);

// The canonical asset id of a collateral text (verification's canonical_coin
// with the base-coin ticker), nothing when it names no asset.
using CanonicalCoin = std::function<std::optional<std::string>(std::string_view collateral)>;
Result<void> insert_loan_contract_mempool(const MempoolClientSlot& slot, const chain::LoanContractTransaction& tx,
                                          const CanonicalCoin& canonical_coin);
Result<void> insert_loan_payment_mempool(const MempoolClientSlot& slot, const chain::ContractPaymentTransaction& tx);
Result<void> insert_collateral_claim_mempool(const MempoolClientSlot& slot,
                                             const chain::CollateralClaimTransaction& tx);
Result<void> insert_vanity_address_mempool(const MempoolClientSlot& slot,
                                           const chain::VanityAddressTransaction& tx);

Result<void> insert_storage_key_mempool(const MempoolClientSlot& slot, const chain::StorageKeyTransaction& tx);

// The twelve storage-value kinds (101 to 112) and delete key (113) share the
// table storage_value; the type code goes into its txtype column.
template <class V>
Result<void> insert_storage_value_mempool(const MempoolClientSlot& slot, const chain::StorageValueTransaction<V>& tx);
#define TW_STORAGE_INSERT(NAME, T)                                                                         \
  inline Result<void> insert_storage_##NAME##_mempool(const MempoolClientSlot& slot,                       \
                                                      const chain::StorageValueTransaction<T>& tx) {       \
    return insert_storage_value_mempool(slot, tx);                                                         \
  }
TW_STORAGE_INSERT(bool, bool)
TW_STORAGE_INSERT(u8, std::uint8_t)
TW_STORAGE_INSERT(u16, std::uint16_t)
TW_STORAGE_INSERT(u32, std::uint32_t)
TW_STORAGE_INSERT(u64, std::uint64_t)
TW_STORAGE_INSERT(u128, base::u128)
TW_STORAGE_INSERT(string, std::string)
TW_STORAGE_INSERT(i8, std::int8_t)
TW_STORAGE_INSERT(i16, std::int16_t)
TW_STORAGE_INSERT(i32, std::int32_t)
TW_STORAGE_INSERT(i64, std::int64_t)
TW_STORAGE_INSERT(i128, base::i128)
#undef TW_STORAGE_INSERT
Result<void> insert_delete_key_mempool(const MempoolClientSlot& slot, const chain::DeleteKeyTransaction& tx);

Result<void> insert_proposal_key_mempool(const MempoolClientSlot& slot, const chain::ProposalKeyTransaction& tx);
Result<void> insert_proposal_vote_mempool(const MempoolClientSlot& slot, const chain::ProposalVoteTransaction& tx);
Result<void> insert_activation_vote_mempool(const MempoolClientSlot& slot,
                                            const chain::ActivationVoteTransaction& tx);

}  // namespace tarnwickfell::mempool
