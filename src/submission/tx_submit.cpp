// The node's transaction submission: duplicate test, decode, check,
// re-encode, insert and relay, each failure turned into its reply text.
#include "submission/tx_submit.hpp"

#include <limits>
#include <optional>

#include "base/hex.hpp"
#include "chain/block_transaction.hpp"
#include "mempool/inserts.hpp"
#include "mempool/lookups.hpp"
#include "store/asset_ids.hpp"
#include "store/chain_height.hpp"
#include "verify/kind_checks.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::submission {
namespace {

using chain::TransactionKind;
using verify::CheckResult;

constexpr std::size_t kSignatureBytes = 666;

std::string error_reply(std::string_view text) { return "error: " + std::string(text); }

bool submittable(std::uint8_t code) {
  return (code >= 2 && code <= 12) || (code >= 100 && code <= 113) || (code >= 200 && code <= 202);
}

std::expected<std::uint32_t, std::string> next_height(const verify::VerifyContext& ctx) {
  auto height = store::get_block_height(ctx.db());
  if (!height) return std::unexpected(std::move(height.error()));
  return *height == std::numeric_limits<std::uint32_t>::max() ? *height : *height + 1;
}

// The kind's check as a single submission runs it: the current time where
// the kind compares times, pending payments counted, the claim not pending.
CheckResult submission_check(const chain::BlockTransaction& tx, const verify::VerifyContext& ctx, std::uint32_t now) {
  return std::visit(
      [&](const auto& t) -> CheckResult {
        using T = std::decay_t<decltype(t)>;
        using namespace chain;
        using namespace verify;
        if constexpr (std::is_same_v<T, GenesisTransaction> || std::is_same_v<T, RewardsTransaction>) {
          return std::unexpected(std::string("No such transaction type"));  // refused at the dispatch
        } else if constexpr (std::is_same_v<T, TransferTransaction>) return verify_transfer(t, ctx);
        else if constexpr (std::is_same_v<T, BurnTransaction>) return verify_burn(t, ctx);
        else if constexpr (std::is_same_v<T, CreateTokenTransaction>) return verify_create_token(t, ctx);
        else if constexpr (std::is_same_v<T, IssueTokenTransaction>) return verify_issue_token(t, ctx);
        else if constexpr (std::is_same_v<T, CreateNftTransaction>) return verify_create_nft(t, ctx);
        else if constexpr (std::is_same_v<T, MarketingTransaction>) return verify_marketing(t, ctx);
        else if constexpr (std::is_same_v<T, SwapTransaction>) return verify_swap(t, ctx, now);
        else if constexpr (std::is_same_v<T, LoanContractTransaction>) return verify_lender(t, ctx, now);
        else if constexpr (std::is_same_v<T, ContractPaymentTransaction>) return verify_borrower(t, ctx, true);
        else if constexpr (std::is_same_v<T, CollateralClaimTransaction>) return verify_collateral(t, ctx, now, false);
        else if constexpr (std::is_same_v<T, VanityAddressTransaction>) return verify_vanity(t, ctx);
        else if constexpr (std::is_same_v<T, StorageKeyTransaction>) return verify_storage_key(t, ctx);
        else if constexpr (std::is_same_v<T, StorageBoolTransaction>) return verify_storage_bool(t, ctx);
        else if constexpr (std::is_same_v<T, StorageU8Transaction>) return verify_storage_u8(t, ctx);
        else if constexpr (std::is_same_v<T, StorageU16Transaction>) return verify_storage_u16(t, ctx);
        else if constexpr (std::is_same_v<T, StorageU32Transaction>) return verify_storage_u32(t, ctx);
        else if constexpr (std::is_same_v<T, StorageU64Transaction>) return verify_storage_u64(t, ctx);
        else if constexpr (std::is_same_v<T, StorageU128Transaction>) return verify_storage_u128(t, ctx);
        else if constexpr (std::is_same_v<T, StorageStringTransaction>) return verify_storage_string(t, ctx);
        else if constexpr (std::is_same_v<T, StorageI8Transaction>) return verify_storage_i8(t, ctx);
        else if constexpr (std::is_same_v<T, StorageI16Transaction>) return verify_storage_i16(t, ctx);
        else if constexpr (std::is_same_v<T, StorageI32Transaction>) return verify_storage_i32(t, ctx);
        else if constexpr (std::is_same_v<T, StorageI64Transaction>) return verify_storage_i64(t, ctx);
        else if constexpr (std::is_same_v<T, StorageI128Transaction>) return verify_storage_i128(t, ctx);
        else if constexpr (std::is_same_v<T, DeleteKeyTransaction>) return verify_delete_key(t, ctx);
        else if constexpr (std::is_same_v<T, ProposalKeyTransaction>) return verify_proposal_key(t, ctx);
        else if constexpr (std::is_same_v<T, ProposalVoteTransaction>) {
          auto next = next_height(ctx);
          if (!next) return std::unexpected(std::move(next.error()));
          return verify_proposal_vote(t, ctx, now, *next);
        } else {
          static_assert(std::is_same_v<T, ActivationVoteTransaction>, "every kind has its row");
          auto next = next_height(ctx);
          if (!next) return std::unexpected(std::move(next.error()));
          return verify_activation_vote(t, ctx, now, *next);
        }
      },
      tx);
}

// The kind's insert into its mempool table; the error text, if any.
std::optional<std::string> insert_pending(const chain::BlockTransaction& tx, const mempool::MempoolClientSlot& slot) {
  const mempool::Result<void> inserted = std::visit(
      [&](const auto& t) -> mempool::Result<void> {
        using T = std::decay_t<decltype(t)>;
        using namespace chain;
        using namespace mempool;
        if constexpr (std::is_same_v<T, GenesisTransaction> || std::is_same_v<T, RewardsTransaction>) {
          return std::unexpected(mempool::Error{"No such transaction type"});
        } else if constexpr (std::is_same_v<T, TransferTransaction>) return insert_transfer_mempool(slot, t);
        else if constexpr (std::is_same_v<T, CreateTokenTransaction>) return insert_create_token_mempool(slot, t);
        else if constexpr (std::is_same_v<T, CreateNftTransaction>) return insert_create_nft_mempool(slot, t);
        else if constexpr (std::is_same_v<T, MarketingTransaction>) return insert_marketing_mempool(slot, t);
        else if constexpr (std::is_same_v<T, SwapTransaction>) return insert_swap_mempool(slot, t);
        else if constexpr (std::is_same_v<T, LoanContractTransaction>) {
          return insert_loan_contract_mempool(slot, t, [](std::string_view collateral) {
            return store::canonical_coin(collateral, verify::base_coin_ticker());
          });
        } else if constexpr (std::is_same_v<T, ContractPaymentTransaction>) return insert_loan_payment_mempool(slot, t);
        else if constexpr (std::is_same_v<T, CollateralClaimTransaction>) return insert_collateral_claim_mempool(slot, t);
        else if constexpr (std::is_same_v<T, BurnTransaction>) return insert_burn_mempool(slot, t);
        else if constexpr (std::is_same_v<T, IssueTokenTransaction>) return insert_issue_token_mempool(slot, t);
        else if constexpr (std::is_same_v<T, VanityAddressTransaction>) return insert_vanity_address_mempool(slot, t);
        else if constexpr (std::is_same_v<T, StorageKeyTransaction>) return insert_storage_key_mempool(slot, t);
        else if constexpr (std::is_same_v<T, DeleteKeyTransaction>) return insert_delete_key_mempool(slot, t);
        else if constexpr (std::is_same_v<T, ProposalKeyTransaction>) return insert_proposal_key_mempool(slot, t);
        else if constexpr (std::is_same_v<T, ProposalVoteTransaction>) return insert_proposal_vote_mempool(slot, t);
        else if constexpr (std::is_same_v<T, ActivationVoteTransaction>) return insert_activation_vote_mempool(slot, t);
        else return insert_storage_value_mempool(slot, t);  // the twelve storage-value kinds
      },
      tx);
  if (inserted) return std::nullopt;
  return inserted.error().text;
}

}  // namespace

std::string tx_submit(const SubmissionContext& ctx, std::uint8_t kind, base::ByteView body) {
  const mempool::MempoolClientSlot& slot = ctx.verify.mempool;
  base::Bytes original;
  original.reserve(1 + body.size());
  original.push_back(kind);
  original.insert(original.end(), body.begin(), body.end());

  // 1. Duplicate test: the last signature of the body with exactly these bytes.
  std::string signature;
  if (body.size() >= kSignatureBytes) {
    signature = base::hex_lower(body.subspan(body.size() - kSignatureBytes));
    auto pending = mempool::mempool_already_pending(slot, signature, original);
    if (!pending) return error_reply(pending.error().text);
    if (*pending) return std::string(kAlreadyInMempool);
  }
  // 2. Dispatch.
  if (!submittable(kind)) return std::string(kNoSuchTransactionType);
  // 3. Decode.
  auto tx = chain::decode_transaction(kind, body);
  if (!tx) return error_reply(tx.error());
  // 4, 5. Check.
  auto checked = submission_check(*tx, ctx.verify, ctx.now());
  if (!checked) return error_reply(checked.error());
  if (!checked->empty()) return std::string(kAlreadyInMempool);
  // 6. Re-encode.
  auto encoded = chain::encode_transaction(*tx);
  if (!encoded) return error_reply(encoded.error());
  // 7. Insert. A unique index refusing the row because the same transaction
  // has become pending since step 1 (a racing submission) is a duplicate.
  if (auto failed = insert_pending(*tx, slot)) {
    if (!signature.empty()) {
      auto pending = mempool::mempool_already_pending(slot, signature, *encoded);
      if (pending && *pending) return std::string(kAlreadyInMempool);
    }
    return error_reply(*failed);
  }
  // 8, 9. Relay and reply, whatever the relay achieved.
  ctx.relay.broadcast_transaction(*encoded);
  return std::string(kBroadcastAccepted);
}

}  // namespace tarnwickfell::submission
