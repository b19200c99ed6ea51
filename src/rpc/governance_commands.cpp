// Commands 56 and 57: the finished governance records for a syncing peer and
// the view of one proposal with its votes and implementations.
#include "rpc/governance_commands.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/governance_kinds.hpp"
#include "store/chain_height.hpp"
#include "store/governance_tally.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::rpc {
namespace {

// Both answers are built from the store on each call, with no state kept in between. The sync
// reply strings together the raw records of three trees. The JSON view comes from proposal_view,
// which reads and checks the proposal, its votes, its implementations and the activation schedule.
// Failures travel up as text in Res and governance_proposal turns them into an error object, so a
// half-written view is dropped. Running tallies are worked out afresh from the caller's node list
// and time, whereas final results are shown as stored.
template <class T>
using Res = std::expected<T, std::string>;
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

struct FinalVote {
  std::uint64_t yes = 0, no = 0, eligible = 0;
  std::uint32_t finalized = 0;
};

// `voter` holds the formatted short address, the form in which eligibility is looked up. A `vote`
// of 1 is yes; write_current takes any other value as no.
struct Vote {
  std::string voter;
  std::uint8_t vote = 0;
};

// The share of all eligible nodes, not of the votes cast: 3 yes and 2 no with 8 eligible give
// 37.5. With none eligible the result is 0, as 0/0 would give a NaN, which JSON cannot express.
double percent(std::uint64_t yes, std::uint64_t eligible) {
  return eligible == 0 ? 0.0 : static_cast<double>(yes) * 100.0 / static_cast<double>(eligible);
}

// Writes no comma; separators are left to the caller.
void put_key(std::string& out, std::string_view key) {
  base::json::write_string(out, key);
  out += ':';
}

// Has three outcomes: an error text, an empty optional when the key has no record, or the decoded
// result. Callers must keep the first two apart, since a missing record only means that the vote
// is not finished.
Res<std::optional<FinalVote>> read_final_vote(const store::Store& db, std::string_view name, base::ByteView key) {
  auto tree = db.open_tree(name);
  if (!tree) return fail("Could not open " + std::string(name) + ": " + tree.error());
  auto v = tree->get(key);
  if (!v) return fail("Could not read " + std::string(name) + ": " + v.error());
  if (!*v) return std::optional<FinalVote>{};
  const base::Bytes& b = **v;
  // The fields take 8 + 8 + 8 + 4 = 28 bytes. A longer value is accepted and its tail ignored.
  if (b.size() <= 27) return fail("Stored " + std::string(name) + " value is malformed.");
  return FinalVote{base::load_le<std::uint64_t>(b.data()), base::load_le<std::uint64_t>(b.data() + 8),
                   base::load_le<std::uint64_t>(b.data() + 16), base::load_le<std::uint32_t>(b.data() + 24)};
}

void write_final(std::string& out, const std::optional<FinalVote>& f) {
  if (!f) {
    out += "null";
    return;
  }
  out += "{\"yes\":" + std::to_string(f->yes) + ",\"no\":" + std::to_string(f->no) +
         ",\"eligible_nodes\":" + std::to_string(f->eligible) + ",\"approval_percent\":";
  base::json::write_double(out, percent(f->yes, f->eligible));
  out += ",\"finalized_block\":" + std::to_string(f->finalized) + "}";
}

// The running tally: every stored vote listed (by voter text), eligible ones counted.
void write_current(std::string& out, std::vector<Vote> votes, const std::vector<store::NetworkNodeEntry>& nodes,
                   std::uint64_t now_ms, std::uint32_t height) {
  std::stable_sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) { return a.voter < b.voter; });
  std::set<std::string> voted;
  for (const auto& v : votes) voted.insert(v.voter);
  // Eligibility is worked out from the node list, the time and the height passed in, so the same
  // stored votes can give another tally on a later call.
  const auto eligible = store::eligible_governance_nodes(nodes, voted, now_ms, height);
  std::uint64_t yes = 0, no = 0;
  for (const auto& v : votes) {
    // A voter outside the eligible set adds nothing to yes or no but still appears in the list
    // below, with counted set to false.
    if (!eligible.contains(v.voter)) continue;
    ++(v.vote == 1 ? yes : no);
  }
  out += "{\"yes\":" + std::to_string(yes) + ",\"no\":" + std::to_string(no) +
         ",\"eligible_nodes\":" + std::to_string(eligible.size()) + ",\"approval_percent\":";
  base::json::write_double(out, percent(yes, eligible.size()));
  out += ",\"votes\":[";
  for (std::size_t i = 0; i < votes.size(); ++i) {
    if (i) out += ',';
    out += '{';
    put_key(out, "address");
    base::json::write_string(out, votes[i].voter);
    out += votes[i].vote == 1 ? ",\"vote\":\"yes\"" : ",\"vote\":\"no\"";
    out += eligible.contains(votes[i].voter) ? ",\"counted\":true}" : ",\"counted\":false}";
  }
  out += "]}";
}

// Loads all entries under the prefix into memory. The two texts let the caller name its own tree
// in the error, and the store's message is appended to them.
Res<std::vector<store::Entry>> scan(const store::Store& db, std::string_view name, base::ByteView prefix,
                                    std::string_view open_text, std::string_view read_text) {
  auto tree = db.open_tree(name);
  if (!tree) return fail(std::string(open_text) + tree.error());
  auto entries = tree->scan_prefix(prefix);
  if (!entries) return fail(std::string(read_text) + entries.error());
  return std::move(*entries);
}

// The proposal key is also the first 32 bytes of the vote and implementation keys, so one prefix
// scan per tree finds what belongs to it. A malformed vote record fails the whole view instead of
// giving a tally that silently lacks a vote.
Res<std::string> proposal_view(const store::ChainState& chain, base::ByteView key,
                               const std::vector<store::NetworkNodeEntry>& nodes, std::uint64_t now_ms) {
  const store::Store& db = chain.db;
  if (key.size() != 32) return fail("Proposal key must be exactly 32 bytes.");
  auto keys = db.open_tree(store::kProposalKeysTree);
  if (!keys) return fail("Could not open proposal keys: " + keys.error());
  auto stored = keys->get(key);
  if (!stored) return fail("Could not read proposal key: " + stored.error());
  if (!*stored) return fail("Proposal key was not found.");
  // One leading byte, which is handed to the parser separately, and 732 bytes of body.
  if ((*stored)->size() != 733) return fail("Stored proposal key has an invalid byte count.");
  auto proposal = chain::proposal_key_from_bytes(base::ByteView(**stored).subspan(1), (**stored)[0]);
  if (!proposal) return fail("Could not parse stored proposal key: " + proposal.error());
  auto height = store::get_block_height(db);
  if (!height) return fail(height.error());

  auto proposal_votes = scan(db, store::kProposalVotesTree, key, "Could not open proposal votes: ",
                             "Could not read proposal vote: ");
  if (!proposal_votes) return fail(proposal_votes.error());
  std::vector<Vote> votes;
  for (const auto& [k, v] : *proposal_votes) {
    // The key is the 32-byte proposal key followed by a 22-byte voter address. The sizes are
    // checked before the value is indexed below.
    if (k.size() != 54 || v.size() != 734) return fail("Stored proposal vote has an invalid byte count.");
    auto voter = chain::format_short_address(base::ByteView(k).subspan(32));
    if (!voter) return fail("Stored proposal voter address is invalid.");
    if (v[store::kProposalVoteIndex] > 1) return fail("Stored proposal vote value is invalid.");
    votes.push_back({*voter, v[store::kProposalVoteIndex]});
  }
  auto final_vote = read_final_vote(db, store::kFinishedProposalVotesTree, key);
  if (!final_vote) return fail(final_vote.error());

  // Implementations by their 64-byte key, in key order.
  std::map<base::Bytes, std::vector<store::Entry>> groups;
  auto activation_votes = scan(db, store::kActivationVotesTree, key, "Could not open activation votes: ",
                               "Could not read activation vote: ");
  if (!activation_votes) return fail(activation_votes.error());
  for (auto& e : *activation_votes) {
    if (e.key.size() != 86 || e.value.size() != 866) return fail("Stored activation vote has an invalid byte count.");
    // The group key is the proposal key plus the 32-byte development hash; the last 22 of the 86
    // bytes are the voter. The key bytes are copied before the entry is moved into its group.
    groups[base::Bytes(e.key.begin(), e.key.begin() + 64)].push_back(std::move(e));
  }
  auto finished = scan(db, store::kFinishedActivationVotesTree, key, "Could not open finished activation votes: ",
                       "Could not read finished activation vote: ");
  if (!finished) return fail(finished.error());
  // Makes an empty group for an implementation that has a final result but no stored votes; a
  // group that already exists is left as it is.
  for (const auto& e : *finished) groups[e.key];
  auto schedules = db.open_tree(store::kConsensusActivationsTree);
  if (!schedules) return fail("Could not open activation schedules: " + schedules.error());
  // The lookup uses the bare 32-byte proposal key, so a proposal has at most one schedule, and it
  // is matched to an implementation by hash further down.
  auto schedule = schedules->get(key);
  if (!schedule) return fail("Could not read activation schedule: " + schedule.error());

  std::string out = "{";
  put_key(out, "proposal_key");
  base::json::write_string(out, base::hex_lower(key));
  out += ',';
  put_key(out, "proposal_document_hash");
  base::json::write_string(out, proposal->proposal_hash);
  out += ',';
  put_key(out, "creator");
  base::json::write_string(out, proposal->address);
  out += ",\"created_timestamp\":" + std::to_string(proposal->time);
  // The finished record alone decides the state; the running tally has no influence on it.
  out += *final_vote ? ",\"state\":\"approved\"" : ",\"state\":\"open\"";
  out += ",\"current_vote\":";
  write_current(out, std::move(votes), nodes, now_ms, *height);
  out += ",\"final_vote\":";
  write_final(out, *final_vote);
  out += ",\"implementations\":[";
  bool first = true;
  for (const auto& [group_key, entries] : groups) {
    std::string location;
    std::vector<Vote> impl_votes;
    for (const auto& e : entries) {
      auto vote = chain::activation_vote_from_bytes(base::ByteView(e.value).subspan(1), e.value[0]);
      if (!vote) return fail("Could not parse stored activation vote: " + vote.error());
      // Taken from the first vote in key order, and left empty for a group without votes. The
      // lossy conversion keeps the JSON text valid when the stored bytes are not UTF-8.
      if (impl_votes.empty()) location = base::utf8_lossy(vote->development_location);
      auto voter = chain::format_short_address(base::ByteView(e.key).subspan(64));
      if (!voter) return fail("Stored activation voter address is invalid.");
      impl_votes.push_back({*voter, e.value[store::kActivationVoteIndex]});
    }
    auto impl_final = read_final_vote(db, store::kFinishedActivationVotesTree, group_key);
    if (!impl_final) return fail(impl_final.error());
    const base::ByteView hash = base::ByteView(group_key).subspan(32);
    std::optional<std::uint32_t> activation;
    // An activation height is shown only for an implementation that has a final result and whose
    // hash is the scheduled one. The value holds that hash in its first 32 bytes and the height as
    // a little-endian 32-bit number at offset 32; a value of another size is treated as no
    // schedule.
    if (*impl_final && *schedule && (*schedule)->size() == 136 &&
        std::equal(hash.begin(), hash.end(), (*schedule)->begin()))
      activation = base::load_le<std::uint32_t>((*schedule)->data() + 32);
    if (!first) out += ',';
    first = false;
    out += '{';
    put_key(out, "development_hash");
    base::json::write_string(out, base::hex_lower(hash));
    out += ',';
    put_key(out, "development_location");
    base::json::write_string(out, location);
    // With activation at block 500, height 499 gives scheduled and height 500 gives active.
    // Without a matching schedule the state stays open, even when a final vote exists.
    out += !activation ? ",\"state\":\"open\"" : *height < *activation ? ",\"state\":\"scheduled\"" : ",\"state\":\"active\"";
    out += ",\"current_vote\":";
    // Tallied separately for each implementation, because the eligible set is worked out with that
    // implementation's own voters.
    write_current(out, std::move(impl_votes), nodes, now_ms, *height);
    out += ",\"final_vote\":";
    write_final(out, *impl_final);
    out += ",\"activation_block\":" + (activation ? std::to_string(*activation) : std::string("null"));
    out += '}';
  }
  out += "]}";
  return out;
}

// Records follow one another without lengths or separators, so a reader has to know the key and
// value sizes that belong to each type byte. On failure `out` may already hold part of the tree,
// and the caller has to discard it.
bool append_tree(const store::Store& db, std::string_view name, std::uint8_t type, base::Bytes& out) {
  auto tree = db.tree_for_reading(base::as_bytes(name));
  if (!tree) return false;
  auto r = tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView k, base::ByteView v) {
    out.push_back(type);
    out.insert(out.end(), k.begin(), k.end());
    out.insert(out.end(), v.begin(), v.end());
    return true;
  });
  return r.has_value();
}

}  // namespace

// All or nothing: the first tree that fails ends the chain and what was gathered is dropped, so
// that a peer does not take a partial set for the full one.
base::Bytes governance_state_sync_reply(const store::Store& db) {
  base::Bytes out;
  if (!append_tree(db, store::kFinishedProposalVotesTree, 0, out) ||
      !append_tree(db, store::kFinishedActivationVotesTree, 1, out) ||
      !append_tree(db, store::kConsensusActivationsTree, 2, out))
    return {};
  return out;
}

// The caller gets a JSON object either way and can tell a failure only by its error member.
std::string governance_proposal(const store::ChainState& chain, base::ByteView key,
                                const std::vector<store::NetworkNodeEntry>& nodes, std::uint64_t now_ms) {
  auto view = proposal_view(chain, key, nodes, now_ms);
  if (view) return std::move(*view);
  // The message is escaped, so the error object is always valid JSON.
  std::string out = "{\"error\":";
  base::json::write_string(out, view.error());
  out += '}';
  return out;
}

}  // namespace tarnwickfell::rpc
