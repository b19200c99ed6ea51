// Splits, checks, recounts and writes a peer's finished governance results.
#include "sync/governance_sync.hpp"

#include <map>
#include <set>

#include "base/hex.hpp"
#include "protocol/frames.hpp"
#include "store/block_file.hpp"
#include "store/chain_height.hpp"
#include "store/governance_tally.hpp"
#include "store/state_trees.hpp"

namespace tarnwickfell::sync {
namespace {

using store::Entry;
using Done = std::expected<void, std::string>;

// The unexpected value converts to a std::expected of whatever value type the caller returns, so
// one helper serves the readers, the splitter and the checks alike.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Byte lengths of a record's two parts. On the wire a record is one type byte, then the key, then
// the value, with no length field, so these sizes alone decide where the next record begins.
struct Layout {
  std::size_t key;
  std::size_t value;
};
// Indexed by the type byte: 0 proposal, 1 implementation, 2 schedule. With the type byte included,
// records take 61, 197 and 169 bytes. The fixed offsets used further down (counts at 0, 8 and 16,
// heights at 24 and 28) rely on these value sizes.
constexpr Layout kLayouts[] = {{32, 28}, {64, 132}, {32, 136}};
// The first finalized height that is refused: 4,294,961,535 + 5,760 is 4,294,967,295, the largest
// 32-bit value, and one more would wrap to 0.
constexpr std::uint32_t kMaxFinalizedHeight = 4'294'961'536u;  // 2^32 - 5,760

// Copies without a bounds check; the caller must know that from + n lies within the view.
base::Bytes slice(base::ByteView v, std::size_t from, std::size_t n) {
  return base::Bytes(v.begin() + static_cast<std::ptrdiff_t>(from),
                     v.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Looks `key` up in the tree `name`, with the open and read texts given.
std::expected<std::optional<base::Bytes>, std::string> lookup(const store::Store& db, std::string_view name,
                                                              base::ByteView key, std::string_view open_text,
                                                              std::string_view read_text) {
  // An absent key comes back as an empty optional, not as an error, so callers must test both
  // levels: the error for a failed open or read, the optional for a missing record.
  auto tree = db.open_tree(name);
  if (!tree) return fail(std::string(open_text) + tree.error());
  auto v = tree->get(key);
  if (!v) return fail(std::string(read_text) + v.error());
  return *v;
}

// Where the local chain holds the votes of a result, the result must be
// what those votes count to at its finalized height.
Done recount(const store::ChainState& chain, std::string_view votes_tree, base::ByteView prefix,
             std::size_t voter_offset, std::size_t vote_index, base::ByteView value,
             const std::vector<store::NetworkNodeEntry>& nodes) {
  // Runs after check_final_vote on the same value. The unchecked reads of the counts and the
  // height below depend on that, and so does the header lookup, since the height is then known not
  // to exceed the local chain.
  auto tree = chain.db.open_tree(votes_tree);
  if (!tree) return fail("Could not open " + std::string(votes_tree) + " during governance sync: " + tree.error());
  auto votes = tree->scan_prefix(prefix);
  if (!votes) return fail("Could not read " + std::string(votes_tree) + " during governance sync: " + votes.error());
  // With no local votes under the prefix there is nothing to compare, and the result stands on the
  // caller's other checks.
  if (votes->empty()) return {};
  const std::uint32_t finalized = *read_governance_u32(value, 24);
  auto header = store::unpack_header(chain.blocks, finalized);
  if (!header) return fail("Could not read the block that finalizes a synced governance result: " + header.error());
  // The timestamp is widened before the multiplication, so the product is formed in 64 bits. The
  // votes are tallied as of the finalizing block, not the present tip, so later blocks do not
  // shift the time or height used.
  auto counts = store::tally_votes(*votes, nodes, std::uint64_t{header->unmined_block.timestamp} * 1000, finalized,
                                   voter_offset, vote_index);
  if (!counts) return fail("Could not recount synced governance votes: " + counts.error());
  const store::VoteCounts synced{*read_governance_u64(value, 0), *read_governance_u64(value, 8),
                                 *read_governance_u64(value, 16)};
  if (*counts != synced) return fail("Synced governance result differs from the votes on the local chain.");
  return {};
}

}  // namespace

// Reads eight little-endian bytes; a value that ends before offset + 8 gives an error instead of a
// read past its end.
std::expected<std::uint64_t, std::string> read_governance_u64(base::ByteView value, std::size_t offset) {
  if (value.size() < offset + 8) return fail("Synced governance value is too short.");
  return base::load_le<std::uint64_t>(value.data() + offset);
}

std::expected<std::uint32_t, std::string> read_governance_u32(base::ByteView value, std::size_t offset) {
  if (value.size() < offset + 4) return fail("Synced governance value is too short.");
  return base::load_le<std::uint32_t>(value.data() + offset);
}

// Sorts the records into three lists by type, keeping the order within each list, so the types may
// be interleaved in the payload. An empty payload gives three empty lists, and a single bad record
// refuses the whole reply.
std::expected<GovernanceRecords, std::string> split_governance_reply(base::ByteView payload) {
  GovernanceRecords out;
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::uint8_t type = payload[at];
    // Must come before the table lookup, because the type byte is the index into a table of three.
    if (type > 2) return fail("Governance state sync contained an unknown record type.");
    const Layout l = kLayouts[type];
    const std::size_t end = at + 1 + l.key + l.value;  // cannot overflow: sizes are small
    if (end > payload.size()) return fail("Governance state sync ended inside a record.");
    Entry e{slice(payload, at + 1, l.key), slice(payload, at + 1 + l.key, l.value)};
    (type == 0 ? out.proposals : type == 1 ? out.implementations : out.schedules).push_back(std::move(e));
    at = end;
  }
  return out;
}

// Shared by proposals and implementations, whose values both begin with yes, no and eligible
// counts followed by the finalized height.
Done check_final_vote(base::ByteView value, std::uint32_t local_height) {
  auto yes = read_governance_u64(value, 0);
  auto no = read_governance_u64(value, 8);
  auto eligible = read_governance_u64(value, 16);
  if (!yes || !no || !eligible) return fail("Synced governance value is too short.");
  // The first half catches a 64-bit wrap of the sum, which would otherwise look small enough to
  // pass the comparison with eligible.
  if (*yes + *no < *yes || *yes + *no > *eligible) return fail("Synced governance vote counts are invalid.");
  // Approval needs yes to be at least 85 percent of all eligible votes, not of the votes cast.
  // With 20 eligible, 17 yes gives 1700 against 1700 and passes, while 16 gives 1600 and fails.
  // The 128-bit products keep large counts from wrapping.
  if (*eligible == 0 ||
      static_cast<unsigned __int128>(*yes) * 100 < static_cast<unsigned __int128>(*eligible) * 85)
    return fail("Synced governance result did not reach approval.");
  auto height = read_governance_u32(value, 24);
  if (!height) return fail(height.error());
  if (*height > local_height) return fail("Synced governance result finalizes above the local chain.");
  return {};
}

// Validates in dependency order: proposals, then implementations that need an approved proposal,
// then schedules that need a finalized implementation. Any failure up to the end of the conflict
// check returns with nothing written.
Done import_governance_state(const store::ChainState& chain, base::ByteView payload,
                             const std::vector<store::NetworkNodeEntry>& nodes) {
  auto records = split_governance_reply(payload);
  if (!records) return fail(records.error());
  const store::Store& db = chain.db;
  auto local_height = store::get_block_height(db);
  if (!local_height) return fail(local_height.error());
  auto proposal_keys = db.open_tree(store::kProposalKeysTree);
  if (!proposal_keys) return fail("Could not open proposal keys during governance sync: " + proposal_keys.error());

  // Final proposal results.
  std::set<base::Bytes> approved;
  for (const Entry& e : records->proposals) {
    // The key enters the set before its checks have run, but a failed check leaves the function,
    // so after the loop the set holds just the proposals that passed.
    if (!approved.insert(e.key).second) return fail("Governance state sync contained a duplicate proposal.");
    auto known = proposal_keys->contains(e.key);
    if (!known) return fail("Could not verify synced proposal key: " + known.error());
    if (!*known) return fail("Synced final proposal does not exist in the validated chain.");
    if (auto r = check_final_vote(e.value, *local_height); !r) return r;
    if (auto r = recount(chain, store::kProposalVotesTree, e.key, store::kProposalKeySize, store::kProposalVoteIndex,
                         e.value, nodes);
        !r)
      return r;
  }

  // Finalized implementations.
  std::map<base::Bytes, base::Bytes> implementations;
  for (const Entry& e : records->implementations) {
    if (implementations.contains(e.key)) return fail("Governance state sync contained a duplicate implementation.");
    // An implementation key is 64 bytes, and its first 32 are the key of the proposal it belongs
    // to.
    const base::Bytes proposal = slice(e.key, 0, 32);
    // The approval may come from this reply or from an earlier import or local result, so a peer
    // need not resend proposals already stored here.
    if (!approved.contains(proposal)) {
      auto local = lookup(db, store::kFinishedProposalVotesTree, proposal, "Could not open finished proposals: ",
                          "Could not verify approved proposal: ");
      if (!local) return fail(local.error());
      if (!*local) return fail("Synced implementation belongs to an unapproved proposal.");
    }
    if (auto r = check_final_vote(e.value, *local_height); !r) return r;
    const std::uint32_t finalized = *read_governance_u32(e.value, 24);
    // The range test comes first so that the sum beside it is not compared after wrapping. The
    // activation height must be exactly the finalized height plus the delay.
    if (finalized >= kMaxFinalizedHeight || *read_governance_u32(e.value, 28) != finalized + store::kActivationDelay)
      return fail("Synced implementation has an invalid activation height.");
    if (auto r = recount(chain, store::kActivationVotesTree, e.key, store::kProposalDocumentKeySize,
                         store::kActivationVoteIndex, e.value, nodes);
        !r)
      return r;
    implementations.emplace(e.key, e.value);
  }

  // Activation schedules.
  std::set<base::Bytes> scheduled_proposals;
  std::set<base::Bytes> scheduled;
  for (const Entry& e : records->schedules) {
    // One schedule per proposal. Together with the closing loop over implementations, this also
    // means a reply with two finalized implementations of the same proposal is refused.
    if (!scheduled_proposals.insert(e.key).second)
      return fail("Governance state sync contained duplicate schedules for a proposal.");
    base::Bytes key = e.key;
    // Rebuilds the 64-byte implementation key: the schedule's own key is the proposal half, and
    // the first 32 bytes of its value are the other half.
    key.insert(key.end(), e.value.begin(), e.value.begin() + 32);
    base::Bytes implementation;
    if (auto it = implementations.find(key); it != implementations.end()) {
      implementation = it->second;
    } else {
      auto local = lookup(db, store::kFinishedActivationVotesTree, key, "Could not open finished activations: ",
                          "Could not verify finalized implementation: ");
      if (!local) return fail(local.error());
      if (!*local) return fail("Synced activation schedule has no finalized implementation.");
      implementation = **local;
    }
    // A schedule value is 32 key bytes, 4 of activation height and 100 more. The height must equal
    // bytes 28 to 31 of the implementation value, and the 100 must equal bytes 32 to 131. The size
    // test matters for a value read from the local tree, whose length the splitter has not fixed.
    if (implementation.size() < 132 || !std::equal(e.value.begin() + 32, e.value.begin() + 36, implementation.begin() + 28) ||
        !std::equal(e.value.begin() + 36, e.value.end(), implementation.begin() + 32))
      return fail("Synced activation schedule conflicts with its final vote.");
    scheduled.insert(std::move(key));
  }
  // The reverse direction: each implementation in the reply needs its schedule in the same reply,
  // and one already stored locally does not count.
  for (const auto& [key, value] : implementations)
    if (!scheduled.contains(key)) return fail("Synced finalized implementation is missing its activation schedule.");

  // Nothing is written before every tree is free of conflicts.
  const std::pair<std::string_view, const std::vector<Entry>*> trees[] = {
      {store::kFinishedProposalVotesTree, &records->proposals},
      {store::kFinishedActivationVotesTree, &records->implementations},
      {store::kConsensusActivationsTree, &records->schedules},
  };
  for (const auto& [name, entries] : trees) {
    auto tree = db.open_tree(name);
    if (!tree) return fail("Could not open " + std::string(name) + " during governance sync: " + tree.error());
    for (const Entry& e : *entries) {
      auto stored = tree->get(e.key);
      if (!stored) return fail("Could not read existing " + std::string(name) + " record: " + stored.error());
      // A stored record with the same bytes is no conflict, so importing the same reply again
      // succeeds.
      if (*stored && **stored != e.value)
        return fail("Synced governance state conflicts with local " + std::string(name) + " state.");
    }
  }
  for (const auto& [name, entries] : trees) {
    auto tree = db.open_tree(name);
    if (!tree) return fail("Could not open " + std::string(name) + " during governance sync: " + tree.error());
    // Each tree gets a batch of its own, applied in the order proposals, implementations,
    // schedules, so that a record is written after the one it depends on.
    store::WriteBatch batch;
    for (const Entry& e : *entries) batch.insert(*tree, e.key, e.value);
    if (auto r = db.apply(batch); !r) return fail("Could not import " + std::string(name) + ": " + r.error());
  }
  return {};
}

// The node list is taken by value and lives in the coroutine frame, while link and chain are
// references that must outlive the whole await.
asio::awaitable<Done> governance_state_sync(const peers::PeerLink& link, const store::ChainState& chain,
                                            std::vector<store::NetworkNodeEntry> nodes,
                                            std::chrono::milliseconds limit, protocol::BlockingPool* pool) {
  // Registered before the request is written, because the request carries this channel's id and
  // the reply needs a receiver waiting for it.
  auto reg = link.channels->register_response_channel(link.stream, std::nullopt, std::nullopt);
  const auto frame = protocol::encode_request_frame(56, reg.id, {});
  (void)co_await peers::write_to_peer_stream(*link.registry, link.stream, frame, link.peer);
  // The result of the write is dropped, so a request that could not be sent surfaces here as a
  // closed channel or a timeout.
  auto payload = co_await reg.receiver->receive(limit);
  if (!payload) {
    co_return fail(reg.receiver->closed() ? "Governance state sync response channel closed"
                                          : "Timed out waiting for governance state sync response");
  }
  // The import reads and writes the store, so it runs on the pool when there is one. Capturing by
  // reference works because this frame stays suspended, with its locals alive, until the import
  // returns.
  if (pool) co_return co_await protocol::run_blocking(*pool, [&] { return import_governance_state(chain, *payload, nodes); });
  co_return import_governance_state(chain, *payload, nodes);
}

}  // namespace tarnwickfell::sync
