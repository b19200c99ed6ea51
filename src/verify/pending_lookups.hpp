// What verification asks the mempool: whether a transaction stands pending
// with the same bytes, what an address's pending rows already spend, and
// whether a vote of the same voter already waits.
//
// The free functions answer through the context's PendingLookups when it has
// one, else straight from the mempool (a submission). A block under
// verification uses a BlockPendingView: the pending rows of all the block's
// signatures are read in one query before its chunks start (they only decide
// which signature checks may be skipped), its pending spends and issues are
// zero and it holds no pending votes, vanity claims or creations, so that a block's
// validity never depends on this node's mempool (votes are relayed to every
// node: a block carrying one is mostly checked where that vote also waits).
// Failures carry the mempool's text.
#pragma once
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "verify/pending_claims.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

using Lookup = std::expected<std::uint64_t, std::string>;

class PendingLookups {
 public:
  virtual ~PendingLookups() = default;
  virtual std::expected<bool, std::string> already_pending(std::string_view signature,
                                                           base::ByteView original) const = 0;
  virtual Lookup coin_spend_with_fees(std::string_view address) const = 0;
  virtual Lookup asset_spend(std::string_view address, std::string_view asset) const = 0;
  virtual std::expected<bool, std::string> proposal_vote_pending(std::string_view proposal_key,
                                                                 std::string_view address) const = 0;
  virtual std::expected<bool, std::string> activation_vote_pending(std::string_view proposal_key,
                                                                   std::string_view development_hash,
                                                                   std::string_view address) const = 0;
  virtual std::expected<bool, std::string> vanity_claim_pending(std::string_view vanity_address,
                                                                std::string_view address) const = 0;
  virtual Lookup issue_units_pending(std::string_view ticker) const = 0;
  virtual std::expected<bool, std::string> creation_pending(std::string_view name, CreatedKind kind) const = 0;
};

std::expected<bool, std::string> mempool_already_pending(const VerifyContext& ctx, std::string_view signature,
                                                         base::ByteView original);
// With the base-coin ticker.
Lookup pending_coin_spend_with_fees(const VerifyContext& ctx, std::string_view address);
Lookup pending_asset_spend(const VerifyContext& ctx, std::string_view address, std::string_view asset);
// Whether an unprocessed vote of `address` on the proposal (or on the
// implementation) waits in the mempool.
std::expected<bool, std::string> pending_proposal_vote(const VerifyContext& ctx, std::string_view proposal_key,
                                                       std::string_view address);
std::expected<bool, std::string> pending_activation_vote(const VerifyContext& ctx, std::string_view proposal_key,
                                                         std::string_view development_hash,
                                                         std::string_view address);

// Whether an unprocessed claim of the vanity name by a wallet other than
// `address` waits in the mempool.
std::expected<bool, std::string> pending_vanity_claim(const VerifyContext& ctx, std::string_view vanity_address,
                                                      std::string_view address);
// The units the unprocessed issues of the ticker add, saturating.
Lookup pending_issue_units(const VerifyContext& ctx, std::string_view ticker);
// Whether an unprocessed creation clashes with a creation of `name` (see
// pending_creation_of_name).
std::expected<bool, std::string> pending_creation(const VerifyContext& ctx, std::string_view name,
                                                  CreatedKind kind);

// A signature asked of the mempool and the type code (first byte) of the
// record bytes it comes with (none for empty bytes), with the signature's
// mempool::signature_digest when the caller has made it already (empty:
// `load` makes it). Both texts are borrowed: they must live until `load` returns.
struct PendingAsk {
  std::optional<std::uint8_t> type_code;
  std::string_view signature;
  std::string_view digest{};
};

class BlockPendingView final : public PendingLookups {
 public:
  // Reads, in one query, the pending rows that carry one of the signatures.
  static std::expected<std::unique_ptr<BlockPendingView>, std::string> load(const VerifyContext& ctx,
                                                                            std::vector<PendingAsk> asks);

  std::expected<bool, std::string> already_pending(std::string_view signature,
                                                   base::ByteView original) const override;
  Lookup coin_spend_with_fees(std::string_view address) const override;
  Lookup asset_spend(std::string_view address, std::string_view asset) const override;
  std::expected<bool, std::string> proposal_vote_pending(std::string_view proposal_key,
                                                         std::string_view address) const override;
  std::expected<bool, std::string> activation_vote_pending(std::string_view proposal_key,
                                                           std::string_view development_hash,
                                                           std::string_view address) const override;
  std::expected<bool, std::string> vanity_claim_pending(std::string_view vanity_address,
                                                        std::string_view address) const override;
  Lookup issue_units_pending(std::string_view ticker) const override;
  std::expected<bool, std::string> creation_pending(std::string_view name, CreatedKind kind) const override;

 private:
  BlockPendingView() = default;

  // (signature, original), searched by views: a block asks of every one of
  // its transactions, and copying each question's texts cost more than the search.
  struct RowLess {
    using is_transparent = void;
    using Row = std::pair<std::string, base::Bytes>;
    using Ask = std::pair<std::string_view, base::ByteView>;
    static Ask view(const Row& row) { return {row.first, row.second}; }
    static const Ask& view(const Ask& ask) { return ask; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const Ask& x = view(a);
      const Ask& y = view(b);
      if (const int c = x.first.compare(y.first); c != 0) return c < 0;
      return std::lexicographical_compare(x.second.begin(), x.second.end(), y.second.begin(), y.second.end());
    }
  };
  std::set<RowLess::Row, RowLess> rows_;
};

}  // namespace tarnwickfell::verify
