// The check of a mined block's selected rows: the block-verification steps of
// a pending transaction, then the rules only the block's commit enforces.
#include "verify/selected_check.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/utf8.hpp"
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

// A row the chain refuses may only be waiting for another pending row: a
// transfer of a token created, issued or received by a row restored after a
// rollback, a payment to a name claimed in one (rows are selected by fee, not
// in chain order). Such a row is deferred while another row of the selection
// makes something it needs, and refused only once none does. What a row
// makes: its own hash, what it credits (receivers, creators of what they
// create or issue, the parties of a swap, a borrower) and the vanity name it
// claims. What it needs: its payers, the assets it moves or issues, a
// receiver given by vanity name, and the transaction it refers to (a loan
// contract, a storage key, a proposal).
std::string lower(std::string_view text) {
  std::string out(base::trim_white_space(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return chain::canonical_address_text(out).value_or(out);
}

struct RowNames {
  std::vector<std::string> makes;
  std::vector<std::string> needs;
};

RowNames names_of(const chain::BlockTransaction& tx) {
  RowNames n;
  n.makes.push_back(lower(chain::transaction_hash(tx)));
  auto make = [&](std::string_view field) { n.makes.push_back(lower(field)); };
  auto need = [&](std::string_view field) { n.needs.push_back(lower(field)); };
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        constexpr bool creates = std::is_same_v<T, chain::CreateTokenTransaction> ||
                                 std::is_same_v<T, chain::CreateNftTransaction>;
        if constexpr (requires { t.address; }) need(t.address);
        if constexpr (requires { t.sender; }) need(t.sender);
        if constexpr (requires { t.advertiser; }) need(t.advertiser);
        if constexpr (requires { t.lender; }) need(t.lender), need(t.loan_coin), need(t.collateral);
        if constexpr (requires { t.borrower; }) need(t.borrower), make(t.borrower);
        if constexpr (requires { t.sender1; }) {
          need(t.sender1), need(t.sender2), need(t.ticker1), need(t.ticker2);
          make(t.sender1), make(t.sender2);
        }
        if constexpr (requires { t.receiver; }) {
          make(t.receiver);
          if (!chain::parse_short_address(t.receiver)) need(t.receiver);
        }
        if constexpr (requires { t.coin; }) need(t.coin);
        if constexpr (requires { t.creator; }) need(t.creator), make(t.creator);
        if constexpr (requires { t.ticker; }) {
          if constexpr (creates) make(t.ticker);
          else need(t.ticker), make(t.ticker);
        }
        if constexpr (requires { t.nft_name; }) make(t.nft_name);
        if constexpr (requires { t.vanity_address; }) make(t.vanity_address);
        if constexpr (requires { t.contract_hash; }) need(t.contract_hash);
        if constexpr (requires { t.storagekey; }) need(t.storagekey);
        if constexpr (requires { t.proposal_key; }) need(t.proposal_key);
      },
      tx);
  std::sort(n.makes.begin(), n.makes.end());
  n.makes.erase(std::unique(n.makes.begin(), n.makes.end()), n.makes.end());
  return n;
}

class BlockCheck final : public store::SelectedBlockCheck {
 public:
  // `made`: how many rows of the selection make each name.
  BlockCheck(const VerifyContext& base, std::unique_ptr<BlockPendingView> view, std::string miner,
             std::uint32_t timestamp, std::map<std::string, std::size_t> made)
      : view_(std::move(view)), context_(with_view(base, view_.get())), miner_(std::move(miner)),
        timestamp_(timestamp), made_(std::move(made)) {}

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

  Verdict rejudge(const chain::BlockTransaction& tx, base::ByteView original) override {
    const BlockTxEntry entry{tx, base::Bytes(original.begin(), original.end())};
    PreparedTransaction prepared = prepare_transaction(entry, miner_, context_, timestamp_);
    if (!prepared.checked) {
      std::string reason = std::move(prepared.checked.error());
      Verdict verdict = refused_unless_waiting(tx, reason);
      if (verdict.kind == Verdict::Kind::Deferred)
        waiting_.push_back({chain::transaction_hash(tx), names_of(tx), std::move(reason)});
      return verdict;
    }
    for (std::string& name : names_of(tx).makes) ++live_[std::move(name)];
    return Verdict{};
  }

  // The least set of waiting rows that can come to be mined: a row lives once
  // a row that lives (one the chain takes as it stands, first) makes
  // something it needs. The rest wait on each other, or on rows the chain
  // refuses, for ever. Each row and each name is visited once: a sweep
  // judges thousands of rows.
  std::map<std::string, std::string> dead_waits() override {
    std::map<std::string, std::vector<std::size_t>> needed_by;
    for (std::size_t i = 0; i < waiting_.size(); ++i)
      for (const std::string& name : waiting_[i].names.needs) needed_by[name].push_back(i);
    std::vector<bool> lives(waiting_.size(), false);
    std::vector<std::string> fresh;  // names that came to live, their waiting rows not yet visited
    auto live = [&](std::size_t i) {
      lives[i] = true;
      for (const std::string& name : waiting_[i].names.makes)
        if (live_[name]++ == 0) fresh.push_back(name);
    };
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      const auto& needs = waiting_[i].names.needs;
      if (!lives[i] && std::any_of(needs.begin(), needs.end(), [&](const std::string& n) { return live_.contains(n); }))
        live(i);
    }
    while (!fresh.empty()) {
      const std::string name = std::move(fresh.back());
      fresh.pop_back();
      if (const auto it = needed_by.find(name); it != needed_by.end())
        for (std::size_t i : it->second)
          if (!lives[i]) live(i);
    }
    std::map<std::string, std::string> dead;
    for (std::size_t i = 0; i < waiting_.size(); ++i)
      if (!lives[i]) dead.emplace(waiting_[i].txid, waiting_[i].reason);
    return dead;
  }

  Verdict judge(const chain::BlockTransaction& tx, base::ByteView original) override {
    const BlockTxEntry entry{tx, base::Bytes(original.begin(), original.end())};
    PreparedTransaction prepared = prepare_transaction(entry, miner_, context_, timestamp_);
    if (!prepared.checked) return refused_unless_waiting(tx, std::move(prepared.checked.error()));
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
  Verdict refused_unless_waiting(const chain::BlockTransaction& tx, std::string reason) const {
    // A transaction the chain already holds waits for nothing.
    if (!reason.ends_with("This transaction already exists.")) {
      const RowNames names = names_of(tx);
      for (const std::string& name : names.needs) {
        auto it = made_.find(name);
        const std::size_t own = std::binary_search(names.makes.begin(), names.makes.end(), name) ? 1 : 0;
        if (it != made_.end() && it->second > own)
          return Verdict{Verdict::Kind::Deferred, "waits for another pending row: " + reason};
      }
    }
    return refused(std::move(reason));
  }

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
  std::map<std::string, std::size_t> made_;
  // Rejudged rows: what the rows the chain takes make, and the rows that wait.
  struct Waiting {
    std::string txid;
    RowNames names;
    std::string reason;
  };
  std::map<std::string, std::size_t> live_;
  std::vector<Waiting> waiting_;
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
  std::map<std::string, std::size_t> made;
  for (const store::SelectedRecord& row : selection) {
    if (row.original.empty()) continue;
    auto tx = chain::decode_transaction(row.original[0], base::ByteView(row.original).subspan(1));
    if (!tx) continue;  // the save leaves such a row out before it is judged
    for (std::string& name : names_of(*tx).makes) ++made[std::move(name)];
    auto signature = transaction_signature(*tx);
    if (signature && !signature->empty()) {
      texts.push_back(std::move(*signature));
      signatures.push_back({row.original[0], texts.back()});
    }
  }
  auto view = BlockPendingView::load(context_, std::move(signatures));
  if (!view) return std::unexpected("Failed to read the selected rows' pending records: " + view.error());
  const chain::UnminedBlock& unmined = block.header.unmined_block;
  auto check =
      std::make_unique<BlockCheck>(context_, std::move(*view), unmined.miner, unmined.timestamp, std::move(made));
  for (const chain::BlockTransaction& tx : block.transactions)
    if (auto r = check->count_own(tx); !r) return std::unexpected("Mined block's own transaction: " + r.error());
  return std::unique_ptr<store::SelectedBlockCheck>(std::move(check));
}

}  // namespace tarnwickfell::verify
