// The mempool inserts of the user transaction kinds: one pending row per
// submitted (or restored) transaction in its kind's table.
//
// Every insert encodes the record for `original`, checks the fee and then
// each amount against the signed 64-bit range (a larger value is refused
// with the kind's own text and nothing is written), hashes the record, takes
// the shared client and runs one INSERT with typed parameters; a database
// error (the unique signature and vote indexes among them) is returned with
// its text. u32 fields go as int4 with the same bits, u8 fields as int2,
// texts with their padding. No duplicate check happens here.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/kinds/vanity_address.hpp"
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

}  // namespace tarnwickfell::mempool
