// The checks of the governance kinds: a proposal, a node's vote on it, and a
// node's vote on an implementation of an approved proposal. Declared in
// kind_checks.hpp.
#include "chain/address.hpp"
#include "verify/balance_check.hpp"
#include "verify/check_steps.hpp"
#include "verify/governance_checks.hpp"
#include "verify/pending_lookups.hpp"
#include "verify/shared_lookups.hpp"

namespace tarnwickfell::verify {
namespace {

// Judges governance transactions by running a fixed chain of steps, each of which returns the
// refusal text at the first rule that fails. The cheap field rules come first, then address,
// registration and signature, then the store and pending lookups, the voter rule, and last the
// fee, funds and duplicate step. The votes lean on shared helpers: one asks whether a key is
// present in a named tree, another whether the voter is an eligible node. Nothing is kept between
// calls; all state is read through the context. Moving a step changes which text a transaction
// with several faults gets.
inline constexpr std::uint64_t kGovernanceFee = 100'000'000;

// Presence of `key` in the named tree, with the rule's texts for an open and
// a read failure.
std::expected<bool, std::string> governance_lookup(const VerifyContext& ctx, std::string_view tree_name,
                                                   base::ByteView key, std::string_view open_failure,
                                                   std::string_view read_failure) {
  // The tree is picked by name on each call, so one helper serves every governance tree and only
  // the texts differ per rule.
  auto tree = ctx.db().tree_for_reading(base::as_bytes(tree_name));
  if (!tree) return std::unexpected(std::string(open_failure) + tree.error());
  auto present = storage_tree_lookup(*tree, key);
  if (!present) return std::unexpected(std::string(read_failure) + present.error());
  // An absent key is a normal answer, not an error. Callers must test two layers: `!result` means
  // the store could not answer, `!*result` means the key is not there. Testing only the outer
  // layer would take an absent key for a found one.
  return *present;
}

// Returns the caller's text when the hex is not a 32-byte hash; the default-constructed Step is
// the success value.
Step hash32(std::string_view hex, std::string_view text) {
  if (!chain::is_hash32_hex(hex)) return refuse(std::string(text));
  return {};
}

// The voter rule with the kind's two texts.
Step voter_rule(const VerifyContext& ctx, std::string_view address, std::uint32_t reference_time,
                std::uint32_t height, std::string_view no_node, std::string_view inactive) {
  // An empty record and an ineligible one are told apart so that a wallet that is no node gets a
  // different text from a node that does not yet qualify.
  const auto record = ctx.network_map.eligible_voter_check(address);
  if (!record) return refuse(std::string(no_node));
  // The reference time arrives in seconds and is handed on in milliseconds. It is widened before
  // the multiplication: 1,700,000,000 * 1000 is far above the 32-bit limit of 4,294,967,295 and
  // would wrap.
  if (!node_record_is_eligible(*record, static_cast<std::uint64_t>(reference_time) * 1000, height))
    return refuse(std::string(inactive));
  return {};
}

}  // namespace

// Takes no time or height because, unlike the two votes, a proposal is not put through the voter
// rule: a valid, registered address that signs and can pay is enough here.
CheckResult verify_proposal_key(const chain::ProposalKeyTransaction& tx, const VerifyContext& ctx) {
  if (tx.txtype != chain::type_code(chain::TransactionKind::ProposalKey))
    return refuse("Proposal key transaction type is invalid.");
  if (auto r = hash32(tx.proposal_hash, "Proposal document hash must decode to exactly 32 bytes."); !r)
    return refuse(r.error());
  if (auto r = valid_address(tx.address, "Proposal creator wallet address is invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Proposal creator wallet address"); !r) return refuse(r.error());
  // The hash is computed once and used twice, as the message the signature must cover and as the
  // identity tested by the duplicate step at the end.
  const std::string hash = chain::proposal_key_tx_hash(tx);
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Proposal creator wallet address is not registered.",
                            "Invalid signature for the Proposal Key Transaction.");
      !r)
    return refuse(r.error());
  // Fee floor, funds and duplicate share one helper, which takes the minimum fee and the texts. It
  // comes last, so a transaction with a bad signature never reaches the balance reads.
  if (auto r = fee_funds_and_duplicate(ctx, tx.address, tx.txfee, kGovernanceFee,
                                       "Proposal key transaction fee is below the minimum required fee of ",
                                       "Insufficient funds for this Proposal Key Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

// A vote needs a proposal that is stored and not yet finalized, and a node that has not voted on
// it, neither in the store nor among the pending transactions.
CheckResult verify_proposal_vote(const chain::ProposalVoteTransaction& tx, const VerifyContext& ctx,
                                 std::uint32_t block_timestamp, std::uint32_t next_height) {
  if (tx.txtype != chain::type_code(chain::TransactionKind::ProposalVote))
    return refuse("Proposal vote transaction type is invalid.");
  // Only the success of the parse matters here; the parsed vote is dropped, since no later rule
  // depends on which way the node voted.
  if (auto r = chain::parse_governance_vote(tx.vote); !r) return refuse(r.error());
  if (auto r = hash32(tx.proposal_key, "Proposal key must decode to exactly 32 bytes."); !r) return refuse(r.error());
  if (auto r = valid_address(tx.address, "Proposal voter wallet address is invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Proposal voter wallet address"); !r) return refuse(r.error());
  const std::string hash = chain::proposal_vote_tx_hash(tx);
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Proposal voter wallet address is not registered.",
                            "Invalid signature for the Proposal Vote Transaction.");
      !r)
    return refuse(r.error());
  // The trees are keyed by the raw bytes, not by the hex text. The form was checked above, yet a
  // decoding failure is still turned into a refusal before `*key` is used.
  auto key = base::hex_decode(tx.proposal_key);
  if (!key) return refuse("Could not decode proposal key: " + key.error());

  auto exists = governance_lookup(ctx, "proposal_keys", *key, "Could not open proposal keys: ",
                                  "Could not check proposal key: ");
  if (!exists) return refuse(exists.error());
  if (!*exists) return refuse("Proposal key does not exist.");
  // Presence has the opposite meaning from the lookup before it: a key found in this tree closes
  // the vote.
  auto finished = governance_lookup(ctx, "finished_proposal_votes", *key, "Could not open finished proposal votes: ",
                                    "Could not check proposal finalization: ");
  if (!finished) return refuse(finished.error());
  if (*finished) return refuse("This proposal vote is already finalized.");
  // The key is built from proposal and address without the vote itself, so a second vote by the
  // same node is refused even if it goes the other way.
  auto vote_key = chain::parse_proposal_vote_fields(tx.proposal_key, tx.address);
  if (!vote_key) return refuse(vote_key.error());
  auto voted = governance_lookup(ctx, "proposal_votes", *vote_key, "Could not open proposal votes: ",
                                 "Could not check existing proposal vote: ");
  if (!voted) return refuse(voted.error());
  if (*voted) return refuse("This node wallet has already voted on this proposal.");
  // The stored tree cannot show a vote that is still waiting, so pending votes are asked
  // separately. Both cases give the same text.
  auto pending = pending_proposal_vote(ctx, tx.proposal_key, tx.address);
  if (!pending) return refuse(pending.error());
  if (*pending) return refuse("This node wallet has already voted on this proposal.");
  // Eligibility is judged at the passed block time and next height, not at a clock read here, so
  // the result follows the block under verification.
  if (auto r = voter_rule(ctx, tx.address, block_timestamp, next_height,
                          "Proposal votes may only be cast by network nodes.",
                          "Proposal voter must be active for 60 minutes and have mined 100 blocks.");
      !r)
    return refuse(r.error());
  if (auto r = fee_funds_and_duplicate(ctx, tx.address, tx.txfee, kGovernanceFee,
                                       "Proposal vote transaction fee is below the minimum required fee of ",
                                       "Insufficient funds for this Proposal Vote Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

// Works like the proposal vote with one more level: the vote is on an implementation, named by the
// proposal key together with the development hash.
CheckResult verify_activation_vote(const chain::ActivationVoteTransaction& tx, const VerifyContext& ctx,
                                   std::uint32_t block_timestamp, std::uint32_t next_height) {
  if (tx.txtype != chain::type_code(chain::TransactionKind::ActivationVote))
    return refuse("Activation vote transaction type is invalid.");
  if (auto r = chain::parse_governance_vote(tx.vote); !r) return refuse(r.error());
  if (auto r = hash32(tx.proposal_key, "Proposal key must decode to exactly 32 bytes."); !r) return refuse(r.error());
  if (auto r = hash32(tx.development_hash, "Development document hash must decode to exactly 32 bytes."); !r)
    return refuse(r.error());
  if (!chain::is_canonical_development_location(base::as_bytes(tx.development_location)))
    return refuse("Development location must be a padded, non-empty 100-byte ASCII value.");
  if (auto r = valid_address(tx.address, "Activation voter wallet address is invalid."); !r) return refuse(r.error());
  if (auto r = registered_address(ctx, tx.address, "Activation voter wallet address"); !r) return refuse(r.error());
  const std::string hash = chain::activation_vote_tx_hash(tx);
  if (auto r = signer_check(ctx, tx.address, hash, tx.signature, "Activation voter wallet address is not registered.",
                            "Invalid signature for the Activation Vote Transaction.");
      !r)
    return refuse(r.error());
  auto key = base::hex_decode(tx.proposal_key);
  if (!key) return refuse("Could not decode proposal key: " + key.error());

  // The same tree that closes a proposal vote opens this one: the proposal must already be in it.
  auto approved = governance_lookup(ctx, "finished_proposal_votes", *key, "Could not open approved proposals: ",
                                    "Could not check proposal approval: ");
  if (!approved) return refuse(approved.error());
  if (!*approved) return refuse("The proposal has not been approved.");
  // Looked up by the proposal key alone, so once one implementation is scheduled, votes on every
  // other implementation of that proposal are refused too.
  auto scheduled = governance_lookup(ctx, "consensus_activations", *key, "Could not open consensus activations: ",
                                     "Could not check existing activation: ");
  if (!scheduled) return refuse(scheduled.error());
  if (*scheduled) return refuse("This proposal already has a scheduled implementation.");
  // Finalization is tracked per implementation. With hashes D1 and D2 for one proposal, a finished
  // vote on D1 does not by itself close D2.
  auto implementation = chain::parse_proposal_key_hash(tx.proposal_key, tx.development_hash);
  if (!implementation) return refuse(implementation.error());
  auto finished = governance_lookup(ctx, "finished_activation_votes", *implementation,
                                    "Could not open finished activation votes: ",
                                    "Could not check activation finalization: ");
  if (!finished) return refuse(finished.error());
  if (*finished) return refuse("This implementation vote is already finalized.");
  // Adding the address makes the key one node's vote on one implementation, so a node may vote
  // once on D1 and once on D2. The development location is not part of the key: changing it does
  // not allow a second vote.
  auto vote_key = chain::parse_activation_vote_fields(tx.proposal_key, tx.development_hash, tx.address);
  if (!vote_key) return refuse(vote_key.error());
  auto voted = governance_lookup(ctx, "activation_votes", *vote_key, "Could not open activation votes: ",
                                 "Could not check existing activation vote: ");
  if (!voted) return refuse(voted.error());
  if (*voted) return refuse("This node wallet has already voted on this implementation.");
  auto pending = pending_activation_vote(ctx, tx.proposal_key, tx.development_hash, tx.address);
  if (!pending) return refuse(pending.error());
  if (*pending) return refuse("This node wallet has already voted on this implementation.");
  if (auto r = voter_rule(ctx, tx.address, block_timestamp, next_height,
                          "Activation votes may only be cast by network nodes.",
                          "Activation voter must be active for 60 minutes and have mined 100 blocks.");
      !r)
    return refuse(r.error());
  if (auto r = fee_funds_and_duplicate(ctx, tx.address, tx.txfee, kGovernanceFee,
                                       "Activation vote transaction fee is below the minimum required fee of ",
                                       "Insufficient funds for this Activation Vote Transaction!", hash);
      !r)
    return refuse(r.error());
  return std::string();
}

}  // namespace tarnwickfell::verify
