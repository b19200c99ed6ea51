// The node's transaction submission: duplicate test, decode, check,
// re-encode, insert and relay, each failure turned into its reply text.
#include "submission/tx_submit.hpp"

#include <chrono>
#include <optional>

#include "base/hex.hpp"
#include "chain/block_transaction.hpp"
#include "mempool/inserts.hpp"
#include "mempool/lookups.hpp"
#include "mempool/marking.hpp"
#include "store/asset_ids.hpp"
#include "store/txid_lookup.hpp"
#include "verify/dispatch.hpp"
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

// The kind's check as a single submission runs it: the current time where
// the kind compares times, pending payments counted, the claim not pending.
CheckResult submission_check(const chain::BlockTransaction& tx, const verify::VerifyContext& ctx, std::uint32_t now) {
  if (std::holds_alternative<chain::GenesisTransaction>(tx) || std::holds_alternative<chain::RewardsTransaction>(tx))
    return std::unexpected(std::string("No such transaction type"));  // refused at the dispatch
  return verify::kind_check(tx, ctx, {.now = now, .miner = {}, .count_pending_payments = true, .claim_already_pending = false});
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

// The check, read while no block is being saved or undone. A save marks its
// rows processed before its block commits: a check that read the mempool and
// the chain across that gap would miss the block's transactions in both (a
// token issued twice past its largest supply, a balance spent twice) or see
// them in both. So the check waits for a running write to end and is run
// again when one began meanwhile; past a few rounds, or when a write does not
// end, the last answer stands and the block's own check of its rows decides.
CheckResult settled_check(const SubmissionContext& ctx, const chain::BlockTransaction& tx) {
  constexpr int kRounds = 4;
  constexpr std::chrono::milliseconds kWriteWait{10'000};
  for (int round = 1;; ++round) {
    const std::uint64_t before = ctx.chain_writes ? ctx.chain_writes->settled(kWriteWait) : 0;
    CheckResult checked = submission_check(tx, ctx.verify, ctx.now());
    if (!ctx.chain_writes || round == kRounds || ctx.chain_writes->unchanged_since(before)) return checked;
  }
}

}  // namespace

bool settle_if_saved_meanwhile(const verify::VerifyContext& ctx, const chain::BlockTransaction& tx) {
  auto tree = ctx.db().tree_for_reading(base::as_bytes(store::kTxidTree));
  if (!tree) return false;
  auto key = base::hex_decode(chain::transaction_hash(tx));
  if (!key) return false;
  auto value = tree->get(*key);
  if (!value || !*value) return false;
  auto location = store::parse_txid_location(**value);
  auto signature = verify::transaction_signature(tx);
  if (!location || !signature) return false;
  const std::string signatures[] = {*signature};
  if (auto marked = mempool::mark_downloaded_block_rows(ctx.mempool, static_cast<std::uint32_t>(location->height),
                                                        signatures);
      !marked)
    return false;  // the row stays pending: the next selection's check refuses it
  return true;
}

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
  auto checked = settled_check(ctx, *tx);
  if (!checked) return error_reply(checked.error());
  if (!checked->empty()) return std::string(kAlreadyInMempool);
  // 6. Re-encode.
  auto encoded = chain::encode_transaction(*tx);
  if (!encoded) return error_reply(encoded.error());
  // 7. Insert. A unique index refusing the row because the same transaction
  // has been stored since step 1 is a duplicate: a racing submission (a peer's
  // relay of it) made it pending, and a block may already have taken it,
  // marking the row processed while the block is saved.
  if (auto failed = insert_pending(*tx, slot)) {
    if (!signature.empty()) {
      auto held = mempool::mempool_already_held(slot, signature, *encoded);
      if (held && *held) return std::string(kAlreadyInMempool);
    }
    return error_reply(*failed);
  }
  // 8. A block saved since the check may hold it: then it is not pending.
  if (settle_if_saved_meanwhile(ctx.verify, *tx)) return std::string(kAlreadyInMempool);
  // 9, 10. Relay and reply, whatever the relay achieved.
  ctx.relay.broadcast_transaction(*encoded);
  return std::string(kBroadcastAccepted);
}

}  // namespace tarnwickfell::submission
