// The check of a mined block's selected rows: the block-verification steps of
// a pending transaction, then the rules only the block's commit enforces.
#include "verify/selected_check.hpp"

#include <set>
#include <string>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "store/record_block.hpp"
#include "verify/dispatch.hpp"
#include "verify/pending_lookups.hpp"

namespace tarnwickfell::verify {

namespace {

using Verdict = store::SelectedRowVerdict;

Verdict refused(std::string reason) { return Verdict{Verdict::Kind::Refused, std::move(reason)}; }

// What a row holds exclusively within one block, beyond what the block-wide
// rules of verification record: none for most kinds.
std::optional<std::string> exclusive_claim(const chain::BlockTransaction& tx) {
  auto lower_hex = [](std::string_view hex) -> std::optional<std::string> {
    auto bytes = base::hex_decode(hex);
    if (!bytes) return std::nullopt;
    return base::hex_lower(*bytes);
  };
  // Any vote may finish its proposal, and a later vote on a finished
  // proposal fails the commit: one vote per proposal per block.
  if (const auto* v = std::get_if<chain::ProposalVoteTransaction>(&tx)) {
    auto key = lower_hex(v->proposal_key);
    if (key) return "proposal vote " + *key;
  } else if (const auto* a = std::get_if<chain::ActivationVoteTransaction>(&tx)) {
    // An approved implementation closes its proposal to every other one.
    auto key = lower_hex(a->proposal_key);
    if (key) return "activation vote " + *key;
  } else if (const auto* c = std::get_if<chain::CollateralClaimTransaction>(&tx)) {
    auto key = lower_hex(c->contract_hash);
    if (key) return "collateral claim " + *key;
  } else if (const auto* n = std::get_if<chain::VanityAddressTransaction>(&tx)) {
    auto name = chain::parse_vanity_address(n->vanity_address);
    if (name) return "vanity address " + base::hex_lower(*name);
  }
  return std::nullopt;
}

class BlockCheck final : public store::SelectedBlockCheck {
 public:
  BlockCheck(const VerifyContext& base, std::unique_ptr<BlockPendingView> view, std::string miner,
             std::uint32_t timestamp)
      : view_(std::move(view)), context_(with_view(base, view_.get())), miner_(std::move(miner)),
        timestamp_(timestamp) {}

  // The block's own transactions, already verified with the block, count for
  // the block-wide rules before any selected row.
  store::Result<void> count_own(const chain::BlockTransaction& tx) {
    auto summary = block_balance(tx, context_, false);
    if (!summary) return std::unexpected(std::move(summary.error()));
    if (auto admitted = scope_.batch.admit(*summary); !admitted) return std::unexpected(std::move(admitted.error()));
    if (chain::transaction_kind(tx) == chain::TransactionKind::Rewards) scope_.reward_count.fetch_add(1);
    weight_ += store::staged_effect_weight(tx);
    return {};
  }

  Verdict judge(const chain::BlockTransaction& tx, base::ByteView original) override {
    const BlockTxEntry entry{tx, base::Bytes(original.begin(), original.end())};
    PreparedTransaction prepared = prepare_transaction(entry, miner_, context_, timestamp_);
    if (!prepared.checked) return refused(std::move(prepared.checked.error()));
    const std::optional<std::string> claim = exclusive_claim(tx);
    if (claim && claims_.contains(*claim))
      return Verdict{Verdict::Kind::Deferred, "another " + *claim + " is in this block"};
    // A row that would carry the block past its effect budget waits for a
    // block with room; one that no block could carry is refused.
    const std::uint64_t weight = store::staged_effect_weight(tx);
    if (weight > store::kBlockEffectBudget) return refused(store::block_over_budget_text(weight));
    if (weight_ > store::kBlockEffectBudget || weight > store::kBlockEffectBudget - weight_)
      return Verdict{Verdict::Kind::Deferred, "the block's effect budget is spent"};
    auto finished = finish_transaction(entry, prepared, scope_);
    if (!finished) return refused(std::move(finished.error()));
    if (claim) claims_.insert(*claim);
    weight_ += weight;
    return Verdict{};
  }

 private:
  static VerifyContext with_view(const VerifyContext& base, const PendingLookups* view) {
    VerifyContext ctx = base;
    ctx.skip_signature = false;
    ctx.pending = view;
    return ctx;
  }

  std::unique_ptr<BlockPendingView> view_;
  VerifyContext context_;
  std::string miner_;
  std::uint32_t timestamp_;
  BlockScope scope_;
  std::set<std::string> claims_;
  std::uint64_t weight_ = 0;  // effect weight of the block's transactions and the rows admitted so far
};

}  // namespace

store::Result<std::unique_ptr<store::SelectedBlockCheck>> ChainSelectedTransactionCheck::begin_block(
    const chain::BlockRecord& block, std::uint32_t, const std::vector<store::SelectedRecord>& selection) {
  // The selection's rows are this node's pending rows: the view finds them
  // by signature and bytes, as it finds the pending rows of a received block.
  std::vector<std::string> texts;  // the asks borrow these
  texts.reserve(selection.size());
  std::vector<PendingAsk> signatures;
  signatures.reserve(selection.size());
  for (const store::SelectedRecord& row : selection) {
    if (row.original.empty()) continue;
    auto tx = chain::decode_transaction(row.original[0], base::ByteView(row.original).subspan(1));
    if (!tx) continue;  // the save leaves such a row out before it is judged
    auto signature = transaction_signature(*tx);
    if (signature && !signature->empty()) {
      texts.push_back(std::move(*signature));
      signatures.push_back({row.original[0], texts.back()});
    }
  }
  auto view = BlockPendingView::load(context_, std::move(signatures));
  if (!view) return std::unexpected("Failed to read the selected rows' pending records: " + view.error());
  const chain::UnminedBlock& unmined = block.header.unmined_block;
  auto check = std::make_unique<BlockCheck>(context_, std::move(*view), unmined.miner, unmined.timestamp);
  for (const chain::BlockTransaction& tx : block.transactions)
    if (auto r = check->count_own(tx); !r) return std::unexpected("Mined block's own transaction: " + r.error());
  return std::unique_ptr<store::SelectedBlockCheck>(std::move(check));
}

}  // namespace tarnwickfell::verify
