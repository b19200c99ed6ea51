// The header checks of a candidate block in their fixed order, then the
// hand-over of its transactions to the verification service.
#include "verify/block_checks.hpp"

#include <chrono>
#include <limits>

#include "base/hex.hpp"
#include "chain/difficulty.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_registry.hpp"
#include "store/record_block.hpp"

namespace tarnwickfell::verify {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Stays at the maximum instead of wrapping: 4294967295 gives 4294967295, not 0, so a height at the
// top of its range never turns into the genesis height.
std::uint32_t plus_one(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

}  // namespace

std::uint32_t system_clock_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::expected<void, std::string> check_header_proof(const chain::VrfBlock& block_header, std::string_view miner_proof,
                                                    std::uint32_t height, const std::optional<ParentHeader>& parent,
                                                    const VerifyContext& ctx, std::uint32_t now) {
  const chain::UnminedBlock& header = block_header.unmined_block;
  const std::string& miner = header.miner;
  // The result has two layers. The outer error means the lookup itself failed and is passed on as
  // it is; an empty inner value means the lookup worked and found no wallet. Only after both tests
  // may the key be dereferenced.
  auto wallet = chain::get_registered_wallet(ctx.chain_view, miner);
  if (!wallet) return fail(std::move(wallet.error()));
  if (!*wallet) return fail("This miner address is not registered");
  const std::string public_key_hex = base::hex_lower(**wallet);
  if (!node_active_at_height(ctx.network_map, miner, height)) return fail("This address is not eligable to mine");

  // The fold is recomputed from the unmined part and compared before hashing, because the block
  // hash below is computed from the header together with its vrf.
  if (chain::block_vrf_fold(header) != block_header.vrf) return fail("Invalid vrf.");
  const std::string hash = chain::compute_block_hash(block_header);
  auto value = base::hash_hex_to_u64(hash);
  if (!value) return fail(std::move(value.error()));
  // The two limits differ at their edge. A genesis hash value may equal the threshold, while a
  // later block must be strictly below the parent's figure: with 500 required, 499 passes and 500
  // fails.
  if (!parent) {
    if (*value > kGenesisDifficultyThreshold) {
      return fail("Block hash does not satisfy the genesis difficulty threshold.");
    }
  } else {
    const std::uint64_t required = parent->header.unmined_block.next_block_difficulty;
    if (!(*value < required)) {
      return fail("Block hash does not satisfy the required difficulty threshold: hash_value=" +
                  std::to_string(*value) + " required_below=" + std::to_string(required));
    }
  }
  // The proof is a signature over the block hash text, checked with the key registered for the
  // miner named in the header. It must use the hash computed above, since that ties the signature
  // to this very header.
  if (!chain::verify_signature_hex(hash, miner_proof, public_key_hex)) return fail("Invalid miner proof.");
  // Three seconds of clock difference are allowed: at now = 100 a timestamp of 103 passes and 104
  // fails. Near the top of the 32-bit range the sum would wrap to a tiny limit and reject current
  // timestamps, so it is held at the maximum.
  const std::uint32_t limit = now > std::numeric_limits<std::uint32_t>::max() - 3
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : now + 3;
  if (header.timestamp > limit) return fail("Timestamp in the block is in the future.");
  return {};
}

std::expected<void, std::string> check_header_link(const chain::VrfBlock& block_header, const ParentHeader& parent,
                                                   const std::optional<chain::DifficultyAnchor>& anchor,
                                                   std::uint32_t now) {
  const chain::UnminedBlock& header = block_header.unmined_block;
  if (header.previous_hash != parent.hash) return fail("Incorrect previous_block_hash.");
  const std::uint32_t parent_time = parent.header.unmined_block.timestamp;
  // The local clock and the header's own time are tested separately. With a parent at 1000, the
  // clock must read at least 1001 and the header must say at least 1002.
  if (now < static_cast<std::uint32_t>(parent_time + 1u)) return fail("Mining to quickly");
  if (header.timestamp < static_cast<std::uint32_t>(parent_time + 2u)) return fail("Mining to quickly");
  // The difficulty a header carries applies to its successor: once accepted here, it becomes the
  // `required` value in check_header_proof for the next block. It is therefore recomputed from the
  // anchor, the child's height, the parent's figure and the child's timestamp, and must match
  // exactly.
  const std::uint64_t expected = chain::retarget_difficulty(anchor, plus_one(parent.height),
                                                            parent.header.unmined_block.next_block_difficulty,
                                                            header.timestamp);
  if (header.next_block_difficulty != expected) return fail("Incorrect value for next block difficulty");
  return {};
}

Verdict verify_block(const store::DecodedBlock& block, const VerifyContext& ctx, const VerificationSender& sender,
                     const BlockCheckEnv& env) {
  const chain::UnminedBlock& header = block.header.unmined_block;
  const std::string& miner = header.miner;

  if (block.transactions.size() > kMaxBlockTransactions) {
    return fail("Too many transactions in the block: " + std::to_string(block.transactions.size()));
  }
  // The block's save and undo must take seconds: its staged effects are bounded.
  if (const std::uint64_t weight = store::block_effect_weight(block.transactions); weight > store::kBlockEffectBudget)
    return fail(store::block_over_budget_text(weight));
  const std::uint32_t now = env.now();

  // The block is judged against the tip: its parent unless it is the genesis block.
  auto tip_height = cached_block_height(ctx.chain, env.cache);
  if (!tip_height) return fail(std::move(tip_height.error()));
  std::optional<ParentHeader> tip;
  // Without a genesis file `tip` stays empty, which selects the genesis threshold in the proof
  // check and skips the fairness and link checks.
  if (check_genesis(ctx.chain)) {
    auto record = tip_record(ctx.chain, env.cache, *tip_height);
    if (!record) return fail(std::move(record.error()));
    std::string tip_hash;
    // No cache, a cache miss and an empty cached text all end the same way: the hash is computed
    // from the tip header.
    if (env.cache) tip_hash = env.cache->chain_state_cached_value(*tip_height).value_or(std::string());
    if (tip_hash.empty()) tip_hash = chain::compute_block_hash(*record);
    tip = ParentHeader{*tip_height, std::move(*record), std::move(tip_hash)};
  }
  if (auto r = check_header_proof(block.header, block.miner_proof, plus_one(*tip_height), tip, ctx, now); !r)
    return fail(std::move(r.error()));

  if (tip) {
    // This can read up to eleven headers, so it comes after the proof check has turned away blocks
    // without valid work.
    auto fair = fairness_gate(ctx.chain, env.cache, miner, tip->height);
    if (!fair) return fail(std::move(fair.error()));
    if (!*fair) return fail("You have not passed the fairness difficulty, You cannot mine this block.");
    if (auto r = check_header_link(block.header, *tip, block_time_averages(ctx.chain, env.cache), env.now()); !r)
      return fail(std::move(r.error()));
  }

  std::vector<BlockTxEntry> entries;
  entries.reserve(block.transactions.size());
  for (std::size_t i = 0; i < block.transactions.size(); ++i) {
    BlockTxEntry entry{block.transactions[i], std::nullopt};
    // The record list may be shorter than the transaction list; the bound keeps the index valid,
    // and entries past its end go without an original.
    if (i < block.records.size()) entry.original = block.records[i];
    entries.push_back(std::move(entry));
  }
  // The service is given the header's timestamp, already bounded by the checks above, rather than
  // this node's clock.
  return request_verification(sender, miner, std::move(entries), ctx, header.timestamp);
}

}  // namespace tarnwickfell::verify
