// Proposal and activation votes, the per-block governance tally and their records.
#include "store/governance_tally.hpp"

#include <map>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/governance_kinds.hpp"
#include "store/governance_voters.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::store {

namespace {

// Stores votes and finalises a proposal or an implementation once enough eligible voters have said
// yes. There are two ways in: a single vote is counted with the stored ones against the voter list
// it carries, while the tally recounts each unfinished group against a list of nodes. Both write
// through insert_journaled into a local group, which is either returned as the effect or undone on
// failure. Keys already in the finished or scheduled trees close a subject, so it is not finalised
// twice.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> fail(std::string_view text, const std::string& error) {
  return std::unexpected(std::string(text) + error);
}

// Undoes a local journal last first; the first undo failure ends it and is
// returned in place of `failure`.
std::unexpected<std::string> undo_then_fail(const ChainState& state, applied::Group& local, std::string failure) {
  // The order matters when one key was replaced twice: the oldest value has to be put back last.
  // Each entry leaves the journal before its undo is tried.
  while (!local.entries.empty()) {
    AppliedEffect entry = std::move(local.entries.back());
    local.entries.pop_back();
    if (auto r = undo_applied_effect(state, entry); !r) return std::unexpected(r.error());
  }
  return std::unexpected(std::move(failure));
}

// Inserts under `key` and journals the replaced value in `local`.
Result<void> insert_journaled(const Store& db, applied::Group& local, std::string_view tree, ByteView key,
                              ByteView value) {
  auto previous = insert_tree_entry(db, tree, key, value);
  if (!previous) return std::unexpected(previous.error());
  // Journaled only once the insert has succeeded, so a failed insert adds nothing to undo. The
  // previous value is what an undo needs to restore the entry.
  local.entries.push_back(applied::TreeEntryReplaced{Bytes(key.begin(), key.end()), std::move(*previous), tree});
  return {};
}

Result<Tree> open(const Store& db, std::string_view tree, std::string_view failure) {
  auto t = db.open_tree(tree);
  if (!t) return fail(failure, t.error());
  return t;
}

Result<bool> contains(const Tree& tree, ByteView key, std::string_view failure) {
  auto present = tree.contains(key);
  if (!present) return fail(failure, present.error());
  return *present;
}

// The trees and texts that tell proposal votes from activation votes.
struct VoteKind {
  std::string_view tree;
  // Texts that end in a colon are prefixes to which the store's error is appended; the others are
  // complete messages.
  std::string_view open_failure;
  std::string_view check_failure;
  std::string_view already_voted;
  std::string_view read_failure;
  // Reported for a bad vote already in the tree, whereas `invalid` is for the new vote being
  // applied.
  std::string_view stored_invalid;
  std::string_view malformed;
  std::string_view invalid;
  // Position of the vote byte within the record, where 1 is yes and 0 is no.
  std::size_t vote_index;
};

// The members are filled by position and nearly all are string views, so two swapped texts would
// still compile. Keep the order of VoteKind here and in the activation table.
constexpr VoteKind kProposalVoteKind{kProposalVotesTree,
                                     "Failed to open proposal votes tree: ",
                                     "Failed to check existing proposal vote: ",
                                     "This node wallet has already voted on this proposal.",
                                     "Failed to read proposal vote: ",
                                     "Stored proposal vote contains an invalid vote value.",
                                     "Proposal vote record key is malformed.",
                                     "Proposal vote contains an invalid vote value.",
                                     kProposalVoteIndex};
constexpr VoteKind kActivationVoteKind{kActivationVotesTree,
                                       "Failed to open activation votes tree: ",
                                       "Failed to check existing activation vote: ",
                                       "This node wallet has already voted on this implementation.",
                                       "Failed to read activation vote: ",
                                       "Stored activation vote contains an invalid value.",
                                       "Activation vote record key is malformed.",
                                       "Activation vote contains an invalid value.",
                                       kActivationVoteIndex};

// The votes tree, refusing a second vote under the same key.
Result<Tree> open_unvoted(const Store& db, const VoteKind& kind, ByteView vote_key) {
  auto votes = open(db, kind.tree, kind.open_failure);
  if (!votes) return std::unexpected(votes.error());
  // This has to be asked before the vote is inserted, because an insert under an existing key
  // replaces the earlier vote.
  auto voted = contains(*votes, vote_key, kind.check_failure);
  if (!voted) return std::unexpected(voted.error());
  if (*voted) return fail(kind.already_voted);
  return votes;
}

// The eligible votes stored under `prefix`, and the new vote when its voter is eligible.
Result<VoteCounts> count_votes(const Tree& votes, const VoteKind& kind, ByteView prefix,
                               const std::vector<Bytes>& voters, ByteView vote_key, ByteView record) {
  const VoterSet eligible = eligible_voter_set(voters);
  // The eligible count comes from the set, so a voter listed twice counts once.
  VoteCounts counts{0, 0, eligible.size()};
  bool bad = false;
  auto r = votes.visit_prefix(prefix, Direction::Forward, [&](ByteView key, ByteView value) {
    // What follows the prefix in the key is the voter. Votes of voters outside the set are passed
    // over before their value is looked at, so a malformed one among them does not fail the count.
    if (!voter_set_contains(eligible, key.subspan(prefix.size()))) return true;
    // The length is tested first, so the vote byte is not read past the end of a short record.
    if (value.size() <= kind.vote_index || value[kind.vote_index] > 1) {
      // The callback can only stop the visit, so this flag tells a bad record apart from a normal
      // end once the visit returns.
      bad = true;
      return false;
    }
    ++(value[kind.vote_index] == 1 ? counts.yes : counts.no);
    return true;
  });
  if (!r) return fail(kind.read_failure, r.error());
  if (bad) return fail(kind.stored_invalid);
  // Guards the subspan on the next line, which needs a key at least as long as the prefix.
  if (vote_key.size() < prefix.size()) return fail(kind.malformed);
  // A new vote from a voter outside the set is no error; the counts simply stay as the stored
  // votes made them.
  if (!voter_set_contains(eligible, vote_key.subspan(prefix.size()))) return counts;
  if (record.size() <= kind.vote_index || record[kind.vote_index] > 1) return fail(kind.invalid);
  // The new vote is not in the tree yet, so the scan above has not counted it. With 3 stored yes
  // votes, a new yes gives 4.
  ++(record[kind.vote_index] == 1 ? counts.yes : counts.no);
  return counts;
}

// Both records are built before either is stored, so a bad hash or location is found while neither
// of the two trees has been touched.
struct ActivationRecords {
  Bytes finished;
  Bytes consensus;
};

Result<ActivationRecords> activation_records(const VoteCounts& c, std::uint32_t height,
                                             std::string_view development_hash, std::string_view location) {
  auto activation = activation_height(height);
  if (!activation) return std::unexpected(activation.error());
  auto finished = finished_activation_record(c.yes, c.no, c.eligible, height, *activation, location);
  if (!finished) return std::unexpected(finished.error());
  auto consensus = consensus_activation_record(development_hash, *activation, location);
  if (!consensus) return std::unexpected(consensus.error());
  return ActivationRecords{std::move(*finished), std::move(*consensus)};
}

// Stores both records of a finished activation into `local`.
Result<void> finish_activation(const Store& db, applied::Group& local, ByteView proposal_document_key,
                               ByteView proposal_key, const ActivationRecords& records) {
  // The trees use different keys: the finished record belongs to one document of a proposal, the
  // schedule to the proposal as a whole. If the second insert fails, the first stays in `local`
  // for the caller to undo.
  if (auto r = insert_journaled(db, local, kFinishedActivationVotesTree, proposal_document_key, records.finished); !r)
    return r;
  return insert_journaled(db, local, kConsensusActivationsTree, proposal_key, records.consensus);
}

}  // namespace

bool approval_reached(std::uint64_t yes, std::uint64_t eligible) {
  // Without the first test, zero eligible voters would pass as 0 >= 0. Multiplying both sides
  // avoids rounding: 2 yes of 3 compares 200 with 3 * kApprovalPercent, where a division would
  // have cut the share to 66. The 128-bit products cannot overflow for 64-bit counts.
  return eligible > 0 && base::u128{yes} * 100 >= base::u128{eligible} * kApprovalPercent;
}

Result<std::uint32_t> activation_height(std::uint32_t height) {
  std::uint32_t out;
  // A height too close to the u32 limit fails here instead of wrapping round to a low height that
  // has long passed.
  if (__builtin_add_overflow(height, kActivationDelay, &out)) return fail("Activation height overflowed u32.");
  return out;
}

Bytes finished_proposal_record(std::uint64_t yes, std::uint64_t no, std::uint64_t eligible, std::uint32_t height) {
  Bytes out;
  out.reserve(kFinishedProposalRecordSize);
  base::ByteWriter w(out);
  // The order of these writes is the stored layout. finished_activation_record appends to the same
  // bytes, so a change here alters both kinds of record.
  w.put_le(yes);
  w.put_le(no);
  w.put_le(eligible);
  w.put_le(height);
  return out;
}

Result<Bytes> finished_activation_record(std::uint64_t yes, std::uint64_t no, std::uint64_t eligible,
                                         std::uint32_t height, std::uint32_t activation, std::string_view location) {
  if (!chain::is_canonical_development_location(base::as_bytes(location)))
    return fail("Development location is not a canonical 100-byte value.");
  Bytes out = finished_proposal_record(yes, no, eligible, height);
  out.reserve(kFinishedActivationRecordSize);
  base::ByteWriter w(out);
  w.put_le(activation);
  w.put_bytes(location);
  return out;
}

Result<Bytes> consensus_activation_record(std::string_view development_hash, std::uint32_t activation,
                                          std::string_view location) {
  auto hash = base::hex_decode(development_hash);
  if (!hash) return fail("Could not decode development document hash: ", hash.error());
  // The hash has no length field of its own, so its fixed 32 bytes (64 hex digits) are what place
  // the height and the location after it.
  if (hash->size() != 32) return fail("Development document hash must decode to exactly 32 bytes.");
  if (!chain::is_canonical_development_location(base::as_bytes(location)))
    return fail("Development location is not a canonical 100-byte value.");
  Bytes out = std::move(*hash);
  out.reserve(kConsensusActivationRecordSize);
  base::ByteWriter w(out);
  w.put_le(activation);
  w.put_bytes(location);
  return out;
}

VoterSet eligible_voter_set(const std::vector<Bytes>& voters) { return VoterSet(voters.begin(), voters.end()); }

bool voter_set_contains(const VoterSet& set, ByteView voter) {
  // The set holds owned byte strings, so the view is copied for the lookup.
  return set.contains(Bytes(voter.begin(), voter.end()));
}

Result<VoteCounts> tally_votes(const std::vector<Entry>& votes, const std::vector<NetworkNodeEntry>& nodes,
                               std::uint64_t now_ms, std::uint32_t height, std::size_t voter_offset,
                               std::size_t vote_index) {
  std::map<std::string, std::uint8_t> vote_of;
  for (const auto& [key, value] : votes) {
    // A key that ends before the voter offset would make the subspan below invalid. A single such
    // key fails the whole tally.
    if (key.size() < voter_offset) return fail("Stored governance vote key is malformed.");
    auto voter = chain::format_short_address(ByteView(key).subspan(voter_offset));
    if (!voter) return fail("Stored governance voter address is invalid.");
    if (value.size() <= vote_index) return fail("Stored governance vote is too short.");
    // Votes are keyed by the voter's address text, so a later entry for the same voter replaces
    // the earlier one. The value is stored unchecked here and tested below only if the voter turns
    // out to be eligible.
    vote_of[*voter] = value[vote_index];
  }
  std::set<std::string> voted;
  for (const auto& [voter, vote] : vote_of) voted.insert(voter);
  std::set<std::string> eligible = eligible_governance_nodes(nodes, voted, now_ms, height);
  VoteCounts counts{0, 0, eligible.size()};
  for (const auto& address : eligible) {
    auto vote = vote_of.find(address);
    // An eligible node without a vote still counts in the total. With 5 eligible nodes, 3 yes, 1
    // no and 1 silent, the result is 3, 1 and 5.
    if (vote == vote_of.end()) continue;
    if (vote->second > 1) return fail("Stored governance vote contains an invalid value.");
    ++(vote->second == 1 ? counts.yes : counts.no);
  }
  return counts;
}

Result<AppliedEffect> apply_proposal_vote(const ChainState& state, const pending::ProposalVote& v) {
  const Store& db = state.db;
  auto votes = open_unvoted(db, kProposalVoteKind, v.vote_key);
  if (!votes) return std::unexpected(votes.error());
  auto finished = open(db, kFinishedProposalVotesTree, "Failed to open finished proposal votes tree: ");
  if (!finished) return std::unexpected(finished.error());
  auto done = contains(*finished, v.proposal_key, "Failed to check proposal finalization: ");
  if (!done) return std::unexpected(done.error());
  // Once a proposal is finished, further votes on it are refused, so its stored result is not
  // written again by a late vote.
  if (*done) return fail("This proposal vote is already finalized.");
  // Counting has to come before the insert below; afterwards the prefix scan would find the new
  // vote and count it a second time.
  auto counts = count_votes(*votes, kProposalVoteKind, v.proposal_key, v.eligible_voters, v.vote_key, v.vote_record);
  if (!counts) return std::unexpected(counts.error());

  applied::Group local;
  // No undo is needed if this fails, as the journal is still empty.
  if (auto r = insert_journaled(db, local, kProposalVotesTree, v.vote_key, v.vote_record); !r)
    return std::unexpected(r.error());
  if (approval_reached(counts->yes, counts->eligible)) {
    Bytes record = finished_proposal_record(counts->yes, counts->no, counts->eligible, v.height);
    // The vote and the finish succeed or fail together: if this insert fails, the vote stored
    // above is taken back.
    if (auto r = insert_journaled(db, local, kFinishedProposalVotesTree, v.proposal_key, record); !r)
      return undo_then_fail(state, local, r.error());
  }
  // The whole journal becomes one effect, so undoing it removes the finish along with the vote
  // that caused it.
  return AppliedEffect(std::move(local));
}

Result<AppliedEffect> apply_activation_vote(const ChainState& state, const pending::ActivationVote& v) {
  const Store& db = state.db;
  auto votes = open_unvoted(db, kActivationVoteKind, v.vote_key);
  if (!votes) return std::unexpected(votes.error());
  auto finished = open(db, kFinishedActivationVotesTree, "Failed to open finished activation votes tree: ");
  if (!finished) return std::unexpected(finished.error());
  auto scheduled = open(db, kConsensusActivationsTree, "Failed to open consensus activations tree: ");
  if (!scheduled) return std::unexpected(scheduled.error());
  auto done = contains(*finished, v.proposal_document_key, "Failed to check activation finalization: ");
  if (!done) return std::unexpected(done.error());
  bool closed = *done;
  if (!closed) {
    // The first test covers this document only. This one looks up the proposal alone, so a
    // schedule made for another document of the same proposal closes it too.
    auto has = contains(*scheduled, v.proposal_key, "Failed to check scheduled proposal activation: ");
    if (!has) return std::unexpected(has.error());
    closed = *has;
  }
  if (closed) return fail("This proposal already has a scheduled implementation.");
  // The prefix includes the document, so votes for other implementations of the same proposal are
  // not counted.
  auto counts = count_votes(*votes, kActivationVoteKind, v.proposal_document_key, v.eligible_voters, v.vote_key,
                            v.vote_record);
  if (!counts) return std::unexpected(counts.error());

  applied::Group local;
  if (auto r = insert_journaled(db, local, kActivationVotesTree, v.vote_key, v.vote_record); !r)
    return std::unexpected(r.error());
  if (approval_reached(counts->yes, counts->eligible)) {
    // A finish that cannot be built takes the stored vote back too.
    auto records = activation_records(*counts, v.height, v.development_hash, v.development_location);
    if (!records) return undo_then_fail(state, local, records.error());
    if (auto r = finish_activation(db, local, v.proposal_document_key, v.proposal_key, *records); !r)
      return undo_then_fail(state, local, r.error());
  }
  return AppliedEffect(std::move(local));
}

namespace {

using VoteGroups = std::map<Bytes, std::vector<Entry>>;

// Every stored vote of a tree, grouped by the first `group_size` key bytes.
Result<VoteGroups> group_votes(const Tree& votes, std::size_t key_size, std::size_t group_size,
                               std::string_view read_failure, std::string_view bad_key) {
  auto all = votes.entries();
  if (!all) return fail(read_failure, all.error());
  VoteGroups groups;
  for (auto& entry : *all) {
    // The exact length makes it valid to cut the group from the front of the key and lets the
    // tally treat the rest as the voter.
    if (entry.key.size() != key_size) return fail(bad_key);
    // The group is copied out before the entry is moved into the map. The map keeps groups in byte
    // order of their keys, which fixes the order in which they are finalised.
    Bytes group(entry.key.begin(), entry.key.begin() + static_cast<std::ptrdiff_t>(group_size));
    groups[std::move(group)].push_back(std::move(entry));
  }
  return groups;
}

Result<void> tally_proposals(const Store& db, const pending::GovernanceTally& t, applied::Group& local) {
  auto votes = open(db, kProposalVotesTree, "Failed to open proposal votes tree: ");
  if (!votes) return std::unexpected(votes.error());
  auto finished = open(db, kFinishedProposalVotesTree, "Failed to open finished proposal votes tree: ");
  if (!finished) return std::unexpected(finished.error());
  auto groups = group_votes(*votes, chain::kProposalVoteKeySize, kProposalKeySize,
                            "Failed to read proposal lifecycle vote: ", "Stored proposal vote key has an invalid length.");
  if (!groups) return std::unexpected(groups.error());
  for (const auto& [proposal, group] : *groups) {
    auto done = contains(*finished, proposal, "Failed to check proposal finalization: ");
    if (!done) return std::unexpected(done.error());
    // Votes stay in their tree after a finish, so finished proposals come up again on each tally
    // and are skipped here.
    if (*done) continue;
    auto c = tally_votes(group, t.nodes, t.block_time_ms, t.height, kProposalKeySize, kProposalVoteIndex);
    if (!c) return std::unexpected(c.error());
    // Falling short is no error: the votes remain stored and are counted again in a later tally.
    if (!approval_reached(c->yes, c->eligible)) continue;
    Bytes record = finished_proposal_record(c->yes, c->no, c->eligible, t.height);
    if (auto r = insert_journaled(db, local, kFinishedProposalVotesTree, proposal, record); !r) return r;
  }
  return {};
}

Result<void> tally_activations(const Store& db, const pending::GovernanceTally& t, applied::Group& local) {
  auto votes = open(db, kActivationVotesTree, "Failed to open activation votes tree: ");
  if (!votes) return std::unexpected(votes.error());
  auto finished = open(db, kFinishedActivationVotesTree, "Failed to open finished activation votes tree: ");
  if (!finished) return std::unexpected(finished.error());
  auto scheduled = open(db, kConsensusActivationsTree, "Failed to open consensus activations tree: ");
  if (!scheduled) return std::unexpected(scheduled.error());
  auto groups = group_votes(*votes, chain::kActivationVoteKeySize, kProposalDocumentKeySize,
                            "Failed to read activation lifecycle vote: ",
                            "Stored activation vote key has an invalid length.");
  if (!groups) return std::unexpected(groups.error());
  for (const auto& [key, group] : *groups) {
    // A group key is the proposal key followed by the document hash, so its front part is the key
    // used in the schedule tree.
    ByteView proposal = ByteView(key).first(kProposalKeySize);
    auto done = contains(*finished, key, "Failed to check activation finalization: ");
    if (!done) return std::unexpected(done.error());
    if (*done) continue;
    // Asked for each group in turn, because finish_activation below may have scheduled this same
    // proposal for an earlier document in this loop.
    auto has = contains(*scheduled, proposal, "Failed to check scheduled activation: ");
    if (!has) return std::unexpected(has.error());
    if (*has) continue;
    auto c = tally_votes(group, t.nodes, t.block_time_ms, t.height, kProposalDocumentKeySize, kActivationVoteIndex);
    if (!c) return std::unexpected(c.error());
    if (!approval_reached(c->yes, c->eligible)) continue;

    // A group is created only when an entry is added to it, so there is a first vote. The location
    // is taken from that vote alone; the others in the group are not compared with it.
    const Bytes& first = group.front().value;
    if (first.size() < kActivationLocationOffset + chain::kDevelopmentLocationSize)
      return fail("Stored activation vote is too short.");
    // The view points into the vote record held by `groups`, which outlives its use here.
    std::string_view location =
        base::as_chars(ByteView(first).subspan(kActivationLocationOffset, chain::kDevelopmentLocationSize));
    if (!base::utf8_valid(location)) return fail("Stored activation location is not valid ASCII.");
    // The bytes after the proposal key are turned into hex because activation_records expects
    // text; it decodes them back and checks for 32 bytes.
    std::string hash = base::hex_lower(ByteView(key).subspan(kProposalKeySize));
    auto records = activation_records(*c, t.height, hash, location);
    if (!records) return std::unexpected(records.error());
    if (auto r = finish_activation(db, local, key, proposal, *records); !r) return r;
  }
  return {};
}

}  // namespace

Result<AppliedEffect> apply_governance_tally(const ChainState& state, const pending::GovernanceTally& tally) {
  applied::Group local;
  // Both passes share one journal, so a failure among the activations also takes back the
  // proposals finished just before. If the first pass fails, the second does not run.
  auto r = tally_proposals(state.db, tally, local);
  if (r) r = tally_activations(state.db, tally, local);
  if (!r) return undo_then_fail(state, local, r.error());
  return AppliedEffect(std::move(local));
}

}  // namespace tarnwickfell::store
