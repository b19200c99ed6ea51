// The per-kind transaction checks: one pure read-only judgement per kind of
// transaction, over the transaction, the chain state and the mempool.
//
// Contract. Each check answers success with an empty text, or failure with
// the one text of the first rule that fails, in the kind's order of rules.
// The caller adds the kind's prefix ("Validation failed for ... transaction: ").
// A check never writes. The same check serves a block under verification and
// a single submitted transaction; the extra inputs say which:
//   block_timestamp  the block's timestamp, or the current UTC time in seconds
//                    for a submission;
//   already_pending  the claim stands unprocessed in this node's mempool
//                    (block dispatch only; false for a submission);
//   count_pending    compare a payment with the mempool's pending payments of
//                    its contract (true for a submission, false in a block);
//   next_height      the chain height plus one, saturating.
// Checks block on store, balance-file and mempool reads: run them off the
// I/O threads (the verification pool).
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "chain/delete_key.hpp"
#include "chain/governance_kinds.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/kinds/vanity_address.hpp"
#include "chain/storage_kinds.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

using CheckResult = std::expected<std::string, std::string>;

// The most items one NFT/RWA series transaction may create. Each item costs
// one chain-state read in its check and entries when its block is applied;
// at this bound a block of a thousand such transactions stays well inside
// the 15-second block time.
inline constexpr std::uint32_t kMaxNftSeriesCount = 1'000;

CheckResult verify_transfer(const chain::TransferTransaction& tx, const VerifyContext& ctx);
CheckResult verify_burn(const chain::BurnTransaction& tx, const VerifyContext& ctx);
CheckResult verify_create_token(const chain::CreateTokenTransaction& tx, const VerifyContext& ctx);
CheckResult verify_issue_token(const chain::IssueTokenTransaction& tx, const VerifyContext& ctx);
CheckResult verify_create_nft(const chain::CreateNftTransaction& tx, const VerifyContext& ctx);
CheckResult verify_marketing(const chain::MarketingTransaction& tx, const VerifyContext& ctx);
// The tip rule of one swap side ("sender1" or "sender2").
std::expected<void, std::string> check_swap_tip(std::uint64_t value, std::uint64_t tip, bool nft,
                                                std::string_view side);
CheckResult verify_swap(const chain::SwapTransaction& tx, const VerifyContext& ctx, std::uint32_t block_timestamp);
CheckResult verify_lender(const chain::LoanContractTransaction& tx, const VerifyContext& ctx,
                          std::uint32_t block_timestamp);
CheckResult verify_borrower(const chain::ContractPaymentTransaction& tx, const VerifyContext& ctx,
                            bool count_pending);
CheckResult verify_collateral(const chain::CollateralClaimTransaction& tx, const VerifyContext& ctx,
                              std::uint32_t block_timestamp, bool already_pending);
CheckResult verify_vanity(const chain::VanityAddressTransaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_key(const chain::StorageKeyTransaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_bool(const chain::StorageBoolTransaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u8(const chain::StorageU8Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u16(const chain::StorageU16Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u32(const chain::StorageU32Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u64(const chain::StorageU64Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_u128(const chain::StorageU128Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_string(const chain::StorageStringTransaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i8(const chain::StorageI8Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i16(const chain::StorageI16Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i32(const chain::StorageI32Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i64(const chain::StorageI64Transaction& tx, const VerifyContext& ctx);
CheckResult verify_storage_i128(const chain::StorageI128Transaction& tx, const VerifyContext& ctx);
CheckResult verify_delete_key(const chain::DeleteKeyTransaction& tx, const VerifyContext& ctx);
CheckResult verify_proposal_key(const chain::ProposalKeyTransaction& tx, const VerifyContext& ctx);
CheckResult verify_proposal_vote(const chain::ProposalVoteTransaction& tx, const VerifyContext& ctx,
                                 std::uint32_t block_timestamp, std::uint32_t next_height);
CheckResult verify_activation_vote(const chain::ActivationVoteTransaction& tx, const VerifyContext& ctx,
                                   std::uint32_t block_timestamp, std::uint32_t next_height);

}  // namespace tarnwickfell::verify
