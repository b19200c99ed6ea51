// The per-transaction step of block verification: the check of the
// transaction's kind (with its failure prefix), the genesis and rewards
// checks, one rewards transaction per block, the mempool shortcut, then the
// block-wide rules.
//
// Contract. verify_transaction_kind answers the success text that travels to
// the block save (the transaction's mempool signature when it is an
// unprocessed row of this node's mempool with the same bytes, else empty) or
// the one failure text. The mempool shortcut skips only the signature step
// of the kind check (VerifyContext::skip_signature): every rule that reads
// the chain state still runs, so the mempool may spare a node work but never
// lets a transaction past a rule. Only reads; the block scope is the one
// thing it changes.
//
// The steps that only read are split from those that change the block scope
// (prepare / finish), so that a block's reads can run on all pool threads at
// once while the order-dependent steps keep block order within each chunk.
// Both give the outcome of running the steps one after another, since the
// reads never look at the block scope.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "chain/block_transaction.hpp"
#include "verify/batch_state.hpp"
#include "verify/kind_checks.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

inline constexpr std::string_view kGenesisMessage = "We are all Quenlor. In 15 years nothing changed.";

// One transaction of a batch and its record bytes as the block carries them.
struct BlockTxEntry {
  chain::BlockTransaction transaction;
  std::optional<base::Bytes> original;
};

// What the transactions of one block share while it is verified.
struct BlockScope {
  BlockBatchState batch;
  std::atomic<std::uint32_t> reward_count{0};  // rewards transactions accepted so far
  std::atomic<bool> stop{false};               // raised by the first failing transaction
};

// The mempool signature (see chain::transaction_signature).
using chain::transaction_signature;

// "Validation failed for <kind words> transaction: ".
std::string_view failure_prefix(chain::TransactionKind kind);

CheckResult check_genesis_transaction(const chain::GenesisTransaction& tx, const VerifyContext& ctx);
CheckResult check_rewards_transaction(const chain::RewardsTransaction& tx, const VerifyContext& ctx,
                                      std::string_view miner);

// The steps of one transaction that only read (mempool lookup, kind check,
// block_balance): the result of the kind check, or its failure text, and
// the summary the block-wide rules will judge.
struct PreparedTransaction {
  // Fails until the steps have run. The text is short enough to be kept
  // inside the string: the service makes a block's worth of these on one
  // thread before its pool threads replace them, and a longer one cost ten
  // thousand allocations there and as many frees contended across threads.
  CheckResult checked = std::unexpected(std::string("Not prepared."));
  std::optional<std::expected<TransactionBalanceSummary, std::string>> summary;
};

// The read-only steps; they may run ahead of block order on any thread.
PreparedTransaction prepare_transaction(const BlockTxEntry& entry, std::string_view miner, const VerifyContext& ctx,
                                        std::uint32_t block_timestamp);
// The same steps with the mempool's answer already known: `already_pending`
// says that the entry stands unprocessed in this node's mempool with the same
// bytes (only an entry with a signature and record bytes can).
PreparedTransaction prepare_with_pending_answer(const BlockTxEntry& entry, std::string_view miner,
                                                const VerifyContext& ctx, std::uint32_t block_timestamp,
                                                bool already_pending);
// The signature the mempool is asked by for the entry, borrowed from it;
// nothing when its answer is not asked at all (no signature, or no record bytes).
std::optional<std::string_view> pending_signature(const BlockTxEntry& entry);
// The steps that change the block scope (reward count, block-wide rules),
// in block order within a chunk.
CheckResult finish_transaction(const BlockTxEntry& entry, PreparedTransaction& prepared, BlockScope& scope);

// How a kind's check is asked: by a block (its timestamp and miner, pending
// loan payments not counted) or by a single submission (the current time,
// pending payments counted). `now` is what the time rules compare with.
struct KindCheckAsk {
  std::uint32_t now = 0;
  std::string_view miner;
  bool count_pending_payments = false;
  bool claim_already_pending = false;
};
// The kind's own check, the one table for blocks and submissions alike.
CheckResult kind_check(const chain::BlockTransaction& tx, const VerifyContext& ctx, const KindCheckAsk& ask);

// prepare_transaction then finish_transaction.
CheckResult verify_transaction_kind(const BlockTxEntry& entry, std::string_view miner, const VerifyContext& ctx,
                                    BlockScope& scope, std::uint32_t block_timestamp);

}  // namespace tarnwickfell::verify
