// The dispatch by kind of one block transaction, the genesis and rewards
// checks, the one-reward rule and the hand-over to the block-wide rules.
#include "verify/dispatch.hpp"

#include <limits>
#include <type_traits>

#include "verify/pending_lookups.hpp"
#include "store/chain_height.hpp"
#include "verify/chain_rules.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {

namespace {

using chain::TransactionKind;

// Judges one transaction of a block in two stages: a check chosen by its kind, then the rules that
// span the block. prepare_transaction asks the mempool about the entry and passes the answer to
// prepare_with_pending_answer, which runs kind_check and, on success, block_balance.
// finish_transaction then takes that result, counts rewards and admits the summary to the shared
// BlockScope. It must be given the same entry that was prepared, and once per result, because it
// moves the texts out.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The height the next block would have. It stays at the 32-bit maximum instead of wrapping to 0,
// which a vote check would read as the start of the chain.
std::expected<std::uint32_t, std::string> next_height(const VerifyContext& ctx) {
  auto height = store::get_block_height(ctx.db());
  if (!height) return std::unexpected(std::move(height.error()));
  return *height == std::numeric_limits<std::uint32_t>::max() ? *height : *height + 1;
}

}  // namespace

CheckResult kind_check(const chain::BlockTransaction& tx, const VerifyContext& ctx, const KindCheckAsk& ask) {
  const std::string_view miner = ask.miner;
  const std::uint32_t block_timestamp = ask.now;
  const bool already_pending = ask.claim_already_pending;
  return std::visit(
      [&](const auto& t) -> CheckResult {
        using T = std::decay_t<decltype(t)>;
        using namespace chain;
        // The branches are resolved at compile time, so each alternative compiles just its own
        // call. This lets the checks take different extras: swaps and loans the timestamp, loan
        // payments the pending-payment flag, collateral claims both the timestamp and their
        // pending state.
        if constexpr (std::is_same_v<T, GenesisTransaction>) return check_genesis_transaction(t, ctx);
        else if constexpr (std::is_same_v<T, RewardsTransaction>) return check_rewards_transaction(t, ctx, miner);
        else if constexpr (std::is_same_v<T, TransferTransaction>) return verify_transfer(t, ctx);
        else if constexpr (std::is_same_v<T, BurnTransaction>) return verify_burn(t, ctx);
        else if constexpr (std::is_same_v<T, CreateTokenTransaction>) return verify_create_token(t, ctx);
        else if constexpr (std::is_same_v<T, IssueTokenTransaction>) return verify_issue_token(t, ctx);
        else if constexpr (std::is_same_v<T, CreateNftTransaction>) return verify_create_nft(t, ctx);
        else if constexpr (std::is_same_v<T, MarketingTransaction>) return verify_marketing(t, ctx);
        else if constexpr (std::is_same_v<T, SwapTransaction>) return verify_swap(t, ctx, block_timestamp);
        else if constexpr (std::is_same_v<T, LoanContractTransaction>) return verify_lender(t, ctx, block_timestamp);
        else if constexpr (std::is_same_v<T, ContractPaymentTransaction>) return verify_borrower(t, ctx, ask.count_pending_payments);
        else if constexpr (std::is_same_v<T, CollateralClaimTransaction>)
          return verify_collateral(t, ctx, block_timestamp, already_pending);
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
          // The height is read inside the two vote branches, so a failed height read here cannot
          // refuse a transaction of another kind.
          auto next = next_height(ctx);
          if (!next) return fail(std::move(next.error()));
          return verify_proposal_vote(t, ctx, block_timestamp, *next);
        } else {
          // The last kind is the plain else, and this assertion guards it: a new alternative
          // without a branch of its own stops the build here instead of being checked as an
          // activation vote.
          static_assert(std::is_same_v<T, ActivationVoteTransaction>, "every kind has its row");
          auto next = next_height(ctx);
          if (!next) return fail(std::move(next.error()));
          return verify_activation_vote(t, ctx, block_timestamp, *next);
        }
      },
      tx);
}


// The views point at string literals, so they stay valid for the whole run. Each ends in a colon
// and a space because the check's own text is appended directly.
std::string_view failure_prefix(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::Genesis: return "Validation failed for create genesis transaction: ";
    case TransactionKind::Rewards: return "Validation failed for rewards transaction: ";
    case TransactionKind::Transfer: return "Validation failed for transfer transaction: ";
    case TransactionKind::Burn: return "Validation failed for burn transaction: ";
    case TransactionKind::CreateToken: return "Validation failed for create token transaction: ";
    case TransactionKind::IssueToken: return "Validation failed for issue token transaction: ";
    case TransactionKind::CreateNft: return "Validation failed for create nft transaction: ";
    case TransactionKind::Marketing: return "Validation failed for marketing transaction: ";
    case TransactionKind::Swap: return "Validation failed for swap transaction: ";
    case TransactionKind::LoanContract: return "Validation failed for loan creation transaction: ";
    case TransactionKind::LoanPayment: return "Validation failed for loan payment transaction: ";
    case TransactionKind::CollateralClaim: return "Validation failed for claim collateral transaction: ";
    case TransactionKind::VanityAddress: return "Validation failed for vanity address transaction: ";
    case TransactionKind::StorageKey: return "Validation failed for storage key transaction: ";
    case TransactionKind::StorageBool: return "Validation failed for storage bool transaction: ";
    case TransactionKind::StorageU8: return "Validation failed for storage u8 transaction: ";
    case TransactionKind::StorageU16: return "Validation failed for storage u16 transaction: ";
    case TransactionKind::StorageU32: return "Validation failed for storage u32 transaction: ";
    case TransactionKind::StorageU64: return "Validation failed for storage u64 transaction: ";
    case TransactionKind::StorageU128: return "Validation failed for storage u128 transaction: ";
    case TransactionKind::StorageString: return "Validation failed for storage string transaction: ";
    case TransactionKind::StorageI8: return "Validation failed for storage i8 transaction: ";
    case TransactionKind::StorageI16: return "Validation failed for storage i16 transaction: ";
    case TransactionKind::StorageI32: return "Validation failed for storage i32 transaction: ";
    case TransactionKind::StorageI64: return "Validation failed for storage i64 transaction: ";
    case TransactionKind::StorageI128: return "Validation failed for storage i128 transaction: ";
    case TransactionKind::DeleteKey: return "Validation failed for delete-key transaction: ";
    case TransactionKind::ProposalKey: return "Validation failed for proposal key transaction: ";
    case TransactionKind::ProposalVote: return "Validation failed for proposal vote transaction: ";
    case TransactionKind::ActivationVote: return "Validation failed for activation vote transaction: ";
  }
  // Reached by a value that matches no case. The switch has no default, so a compiler that warns
  // about unhandled enumerators can still point at a kind without a prefix.
  return "Validation failed for transaction: ";
}

CheckResult check_genesis_transaction(const chain::GenesisTransaction& tx, const VerifyContext& ctx) {
  if (tx.message != kGenesisMessage) return fail("Not a valid Genesis block");
  // A true answer means a genesis is already there, so success here needs a chain without one.
  if (check_genesis(ctx.chain)) return fail("Genesis block already exists.");
  return std::string();
}

CheckResult check_rewards_transaction(const chain::RewardsTransaction& tx, const VerifyContext& ctx,
                                      std::string_view miner) {
  auto height = store::get_block_height(ctx.db());
  if (!height) return fail(std::move(height.error()));
  auto resolvable = is_resolvable_address(ctx.chain_view, miner);
  // The lookup's own error is replaced by this fixed text. An unanswered lookup and a clear "not
  // registered" are both refusals but keep different texts.
  if (!resolvable) return fail("Miner wallet registration could not be verified.");
  if (!*resolvable) return fail("Miner wallet address is not registered.");
  // The same capped step as next_height, written out because the current height is needed again
  // for the failure text.
  const std::uint32_t next = *height == std::numeric_limits<std::uint32_t>::max() ? *height : *height + 1;
  const std::uint64_t expected = reward_for_miner(ctx.network_map, miner, next);
  // The amount must match exactly; claiming less than the reward is refused as well as claiming
  // more.
  if (tx.value != expected) {
    return fail("Invalid reward for the Rewards Transaction. miner=" + std::string(miner) +
                " height=" + std::to_string(static_cast<std::uint64_t>(*height) + 1) +
                " actual=" + std::to_string(tx.value) + " expected=" + std::to_string(expected));
  }
  // The hash is computed from the transaction itself, not taken from the context, and looked up
  // among the stored transaction ids. True means it was not found.
  auto is_new = verify_db(ctx.db(), kTxidTree, chain::rewards_tx_hash(tx));
  if (!is_new) return fail(std::move(is_new.error()));
  if (!*is_new) return fail("This transaction already exists.");
  return std::string();
}

std::optional<std::string_view> pending_signature(const BlockTxEntry& entry) {
  std::optional<std::string_view> signature = chain::transaction_signature_view(entry.transaction);
  // The checks run from left to right, so the signature is known to exist before it is tested for
  // being empty. The record bytes are required because the mempool lookup compares against them.
  if (!signature || signature->empty() || !entry.original) return std::nullopt;
  return signature;
}

PreparedTransaction prepare_transaction(const BlockTxEntry& entry, std::string_view miner, const VerifyContext& ctx,
                                        std::uint32_t block_timestamp) {
  bool already_pending = false;
  if (const auto signature = pending_signature(entry)) {
    auto pending = mempool_already_pending(ctx, *signature, *entry.original);
    // A failed lookup ends the preparation with the store's text and no kind prefix. The summary
    // stays unset, which does no harm because finish_transaction looks at the check result first.
    if (!pending) {
      PreparedTransaction prepared;
      prepared.checked = fail(std::move(pending.error()));
      return prepared;
    }
    // Without a signature to ask by, the answer stays false and the transaction gets the full
    // check.
    already_pending = *pending;
  }
  return prepare_with_pending_answer(entry, miner, ctx, block_timestamp, already_pending);
}

PreparedTransaction prepare_with_pending_answer(const BlockTxEntry& entry, std::string_view miner,
                                                const VerifyContext& ctx, std::uint32_t block_timestamp,
                                                bool already_pending) {
  const chain::BlockTransaction& tx = entry.transaction;
  const TransactionKind kind = chain::transaction_kind(tx);
  PreparedTransaction prepared;

  // A row this node already verified at submission keeps its signature
  // verdict; everything else is judged against the chain state as it is now.
  const bool shortcut = already_pending && kind != TransactionKind::CollateralClaim;
  // Computed once for both contexts below, and declared before them so that it outlives them.
  const std::string hash = chain::transaction_hash(tx);
  // A copy, since the caller's context is const and may be in use by other threads preparing the
  // same block.
  VerifyContext checks = ctx;
  checks.skip_signature = shortcut;
  checks.tx_hash = hash;
  // The false is count_pending_payments: loan payments waiting in the mempool must not influence
  // the verdict on a block.
  auto checked = kind_check(tx, checks, {block_timestamp, miner, false, already_pending});
  if (!checked) {
    // The prefix is added here and not in kind_check, so other callers of kind_check get the bare
    // text. The summary stays unset after a failure.
    prepared.checked = fail(std::string(failure_prefix(kind)) + checked.error());
    return prepared;
  }
  // For a shortcut entry the success text becomes its mempool signature; otherwise it is whatever
  // the check returned.
  prepared.checked = shortcut ? transaction_signature(tx).value_or(std::string()) : std::move(*checked);
  // Starts again from the caller's context, so the skip_signature set for the kind check does not
  // carry over into the balance step.
  VerifyContext summing = ctx;
  summing.tx_hash = hash;
  // Receives already_pending and not shortcut, so a pending collateral claim counts as pending
  // here. An error is stored in the summary and reported by finish_transaction.
  prepared.summary = block_balance(tx, summing, already_pending);
  return prepared;
}

CheckResult finish_transaction(const BlockTxEntry& entry, PreparedTransaction& prepared, BlockScope& scope) {
  // Tested before the reward count, so a rewards transaction that failed its check does not use up
  // the block's single place.
  if (!prepared.checked) return fail(std::move(prepared.checked.error()));
  // The && keeps other kinds from touching the counter. fetch_add returns the old value: 0 for the
  // first reward, which passes, and 1 for the second, which is refused. Being one atomic step, it
  // cannot show 0 to two threads at once.
  if (chain::transaction_kind(entry.transaction) == TransactionKind::Rewards &&
      scope.reward_count.fetch_add(1) != 0) {
    return fail("You cannot include more than 1 reward in a mined block.");
  }
  // An unset summary means block_balance never ran; a set one may still hold an error, which the
  // next line reports.
  if (!prepared.summary) return fail("Transaction summary missing.");
  if (!*prepared.summary) return fail(std::move(prepared.summary->error()));
  // The last step that can fail, so a transaction refused earlier leaves the batch state
  // unchanged. The reward count is not lowered again if admission fails.
  auto admitted = scope.batch.admit(**prepared.summary);
  if (!admitted) return fail(std::move(admitted.error()));
  return std::move(*prepared.checked);
}

CheckResult verify_transaction_kind(const BlockTxEntry& entry, std::string_view miner, const VerifyContext& ctx,
                                    BlockScope& scope, std::uint32_t block_timestamp) {
  // Runs both stages in one go on the calling thread. Entries passed in block order therefore
  // reach the scope in block order.
  PreparedTransaction prepared = prepare_transaction(entry, miner, ctx, block_timestamp);
  return finish_transaction(entry, prepared, scope);
}

}  // namespace tarnwickfell::verify
