// Import of a peer's finished governance results: every check before the
// first write, the recount against votes held on the local chain, and the
// request over a real connection.
#include <gtest/gtest.h>

#include "rpc/query_rig.hpp"
#include "store/governance_tally.hpp"
#include "store/state_trees.hpp"
#include "support/chain_fixtures.hpp"
#include "sync/governance_sync.hpp"

namespace tarnwickfell::sync {
namespace {

using rpc::testing::QueryRig;
using rpc::testing::text_bytes;
using namespace std::chrono_literals;

// Two proposal keys and one development key, 32 bytes each. Their differing fill bytes keep the
// records of one proposal from matching those of the other.
const base::Bytes kProposal(32, 0x11);
const base::Bytes kOtherProposal(32, 0x22);
const base::Bytes kDevelopment(32, 0x33);

// The value of a type 0 record, 28 bytes long: with the type byte and a 32-byte key it makes the
// 61-byte record that the truncation case cuts to 60.
base::Bytes final_value(std::uint64_t yes, std::uint64_t no, std::uint64_t eligible, std::uint32_t height) {
  return store::finished_proposal_record(yes, no, eligible, height);
}
// Extends a final result to 132 bytes: the result in bytes 0 to 27, the activation height
// little-endian in 28 to 31, then 100 bytes of `fill`. The resize must come first, since the
// height is written past the end of the shorter record.
base::Bytes implementation_value(std::uint64_t yes, std::uint64_t eligible, std::uint32_t height,
                                 std::uint32_t activation, std::uint8_t fill = 0x41) {
  base::Bytes v = final_value(yes, 0, eligible, height);
  v.resize(132, fill);
  base::store_le<std::uint32_t>(v.data() + 28, activation);
  return v;
}
// Builds 136 bytes: the development key, the activation height at offset 32, then 100 bytes of
// `fill`. Those last 100 bytes must equal the tail of the matching implementation value, so the
// shared default 0x41 gives a consistent pair and a different `fill` gives a conflict.
base::Bytes schedule_value(const base::Bytes& development, std::uint32_t activation, std::uint8_t fill = 0x41) {
  base::Bytes v = development;
  v.resize(36);
  base::store_le<std::uint32_t>(v.data() + 32, activation);
  v.resize(136, fill);
  return v;
}
base::Bytes cat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A record carries no length field, so the type alone tells the reader where it ends: 61 bytes for
// type 0, 197 for type 1 (64-byte key) and 169 for type 2. The braces around `type` make a
// one-byte string holding it; parentheses would make it a count.
base::Bytes record(std::uint8_t type, const base::Bytes& key, const base::Bytes& value) {
  return cat({base::Bytes{type}, key, value});
}

// A chain of four saved blocks that knows kProposal (and kOtherProposal).
struct GovernanceChain {
  store::save_test::Chain chain;
  GovernanceChain() {
    // Saves heights 0 to 3, which sets the limit for finalized heights: a result finalized at 2
    // can be imported, one at 4 lies above the chain.
    for (std::uint32_t h = 0; h < 4; ++h) EXPECT_TRUE(chain.save(chain.block({}, 1'700'000'000 + 20 * h), true));
    // Import looks a proposal up by its key here, so a key left out, such as 32 bytes of 0x99,
    // counts as unknown. The 733 bytes of value are only filler.
    auto keys = *chain.db.open_tree(store::kProposalKeysTree);
    EXPECT_TRUE(keys.insert(kProposal, base::Bytes(733, 0xC8)));
    EXPECT_TRUE(keys.insert(kOtherProposal, base::Bytes(733, 0xC8)));
  }
  store::ChainState state() const { return {chain.db, chain.ctx.blocks, chain.ctx.balance_root}; }
  std::vector<store::Entry> tree(std::string_view name) const { return *chain.db.open_tree(name)->entries(); }
  // `nodes` is the list of eligible voters for the recount. It can stay empty in tests whose chain
  // holds no votes, because nothing is recounted there.
  std::expected<void, std::string> import(const base::Bytes& payload,
                                          const std::vector<store::NetworkNodeEntry>& nodes = {}) {
    return import_governance_state(state(), payload, nodes);
  }
};

// Each case breaks one rule and expects the exact refusal text, so a reply refused for another
// reason fails too. The approval limit is 85 %: 85 of 100 passes and 84 does not. Zero of zero
// voters needs its own case, as 0 * 100 >= 0 * 85 would hold in a bare comparison.
TEST(GovernanceImport, RefusesEveryInconsistentReplyAndWritesNothing) {
  const base::Bytes key1 = cat({kProposal, kDevelopment});
  // Finalized at height 1, so the only activation height accepted is 1 + 5,760 = 5,761.
  const auto good_impl = implementation_value(90, 100, 1, 5'761);
  const base::Bytes valid = cat({record(0, kProposal, final_value(85, 0, 100, 2)), record(1, key1, good_impl),
                                 record(2, kProposal, schedule_value(kDevelopment, 5'761))});
  struct Case {
    const char* name;
    base::Bytes payload;
    std::string refusal;
  } cases[] = {
      {"a text reply", text_bytes("error: Node is syncing"), "Governance state sync contained an unknown record type."},
      {"60 bytes of a 61-byte record", cat({base::Bytes{0}, base::Bytes(59, 1)}),
       "Governance state sync ended inside a record."},
      {"84 of 100 in favour", record(0, kProposal, final_value(84, 0, 100, 2)),
       "Synced governance result did not reach approval."},
      {"more votes than voters", record(0, kProposal, final_value(60, 50, 100, 2)),
       "Synced governance vote counts are invalid."},
      {"no eligible voters", record(0, kProposal, final_value(0, 0, 0, 2)),
       "Synced governance result did not reach approval."},
      {"finalized above the local chain", record(0, kProposal, final_value(85, 0, 100, 4)),
       "Synced governance result finalizes above the local chain."},
      {"unknown proposal", record(0, base::Bytes(32, 0x99), final_value(85, 0, 100, 2)),
       "Synced final proposal does not exist in the validated chain."},
      {"the same proposal twice",
       cat({record(0, kProposal, final_value(85, 0, 100, 2)), record(0, kProposal, final_value(85, 0, 100, 2))}),
       "Governance state sync contained a duplicate proposal."},
      {"implementation of an unapproved proposal", record(1, cat({kOtherProposal, kDevelopment}), good_impl),
       "Synced implementation belongs to an unapproved proposal."},
      {"activation height not finalized + 5,760",
       cat({record(0, kProposal, final_value(85, 0, 100, 1)), record(1, key1, implementation_value(90, 100, 1, 5'760)),
            record(2, kProposal, schedule_value(kDevelopment, 5'760))}),
       "Synced implementation has an invalid activation height."},
      {"implementation without its schedule",
       cat({record(0, kProposal, final_value(85, 0, 100, 2)), record(1, key1, good_impl)}),
       "Synced finalized implementation is missing its activation schedule."},
      {"schedule for an implementation nobody finalized", record(2, kProposal, schedule_value(kDevelopment, 5'761)),
       "Synced activation schedule has no finalized implementation."},
      {"schedule that differs from its final vote",
       cat({record(0, kProposal, final_value(85, 0, 100, 2)), record(1, key1, good_impl),
            record(2, kProposal, schedule_value(kDevelopment, 5'761, 0x42))}),
       "Synced activation schedule conflicts with its final vote."},
      {"two schedules for one proposal",
       cat({record(0, kProposal, final_value(85, 0, 100, 2)), record(1, key1, good_impl),
            record(2, kProposal, schedule_value(kDevelopment, 5'761)),
            record(2, kProposal, schedule_value(base::Bytes(32, 0x44), 5'761))}),
       "Governance state sync contained duplicate schedules for a proposal."},
  };
  for (const auto& c : cases) {
    // A fresh chain for every case, so nothing stored by one can cause or hide the refusal of the
    // next.
    GovernanceChain g;
    auto r = g.import(c.payload);
    // Must stop the test here, because reading `error()` of a result that holds a value is
    // undefined.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.refusal) << c.name;
    // Several payloads open with a valid type 0 record and fail only later. An import that wrote
    // while it read would leave that record behind in the first tree.
    for (auto name : {store::kFinishedProposalVotesTree, store::kFinishedActivationVotesTree,
                      store::kConsensusActivationsTree})
      EXPECT_TRUE(g.tree(name).empty()) << c.name << " wrote " << name;
  }

  // The consistent reply is written whole, and again unchanged.
  GovernanceChain g;
  ASSERT_TRUE(g.import(valid).has_value());
  // Importing the same bytes again is no conflict: only a differing value under an existing key is
  // refused.
  ASSERT_TRUE(g.import(valid).has_value());
  EXPECT_EQ(g.tree(store::kFinishedProposalVotesTree),
            (std::vector<store::Entry>{{kProposal, final_value(85, 0, 100, 2)}}));
  EXPECT_EQ(g.tree(store::kFinishedActivationVotesTree), (std::vector<store::Entry>{{key1, good_impl}}));
  EXPECT_EQ(g.tree(store::kConsensusActivationsTree),
            (std::vector<store::Entry>{{kProposal, schedule_value(kDevelopment, 5'761)}}));
  // An empty payload holds no records and is accepted, unlike one that ends inside a record.
  EXPECT_TRUE(g.import({}).has_value());
}

// Both replies begin with an approved proposal that could be stored on its own. The conflict comes
// from a later record, so an empty proposal tree at the end shows that all trees are compared
// before any is written.
TEST(GovernanceImport, AConflictWithLocalStateWritesNothing) {
  const base::Bytes key1 = cat({kProposal, kDevelopment});
  GovernanceChain g;
  // The local chain holds a different schedule; the reply's earlier trees stay unwritten too.
  ASSERT_TRUE(g.chain.db.open_tree(store::kConsensusActivationsTree)
                  ->insert(kProposal, schedule_value(kDevelopment, 5'761, 0x42)));
  ASSERT_TRUE(g.chain.db.open_tree(store::kFinishedActivationVotesTree)
                  ->insert(key1, implementation_value(90, 100, 1, 5'761, 0x42)));
  const base::Bytes reply =
      cat({record(0, kOtherProposal, final_value(85, 0, 100, 2)), record(2, kProposal, schedule_value(kDevelopment, 5'761))});
  // A schedule checked against the local implementation, whose bytes it does not carry.
  EXPECT_EQ(g.import(reply).error(), "Synced activation schedule conflicts with its final vote.");
  // Consistent in itself, with 0x43 in both tails, so it passes the checks within the reply and
  // fails only against the 0x42 bytes stored locally.
  const base::Bytes conflicting = cat({record(0, kProposal, final_value(85, 0, 100, 2)),
                                       record(1, key1, implementation_value(90, 100, 1, 5'761, 0x43)),
                                       record(2, kProposal, schedule_value(kDevelopment, 5'761, 0x43))});
  EXPECT_EQ(g.import(conflicting).error(),
            "Synced governance state conflicts with local finished_activation_votes state.");
  EXPECT_TRUE(g.tree(store::kFinishedProposalVotesTree).empty());
  EXPECT_EQ(g.tree(store::kConsensusActivationsTree).size(), 1u);
}

TEST(GovernanceImport, CountsMustEqualARecountOfTheVotesOnTheLocalChain) {
  GovernanceChain g;
  // Three eligible nodes, two of which voted in favour on this chain.
  std::vector<store::NetworkNodeEntry> nodes;
  for (std::uint8_t seed : {10, 40, 70}) nodes.push_back({test::address_text(seed), "198.18.0." + std::to_string(seed), 0, 0, 200});
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  auto votes = *g.chain.db.open_tree(store::kProposalVotesTree);
  // A vote is keyed by proposal and then voter address, and the byte at `kProposalVoteIndex` set
  // to 1 makes it a vote in favour. No key here starts with `kOtherProposal`, which is why its
  // result has nothing to be recounted against.
  for (std::uint8_t seed : {10, 40}) {
    base::Bytes value(734, 0);
    value[store::kProposalVoteIndex] = 1;
    ASSERT_TRUE(votes.insert(cat({kProposal, test::address_bytes(seed)}), value));
  }
  struct Case {
    base::Bytes value;
    bool accepted;
  } cases[] = {
      {final_value(3, 0, 3, 2), false},  // the peer claims a vote this chain does not hold
      {final_value(2, 0, 2, 2), false},  // the eligible count differs
      {final_value(2, 0, 3, 2), false},  // 2 of 3 is below 85 %: refused before the recount
  };
  // All three are refused: 3 yes against 2 held, 2 eligible against 3 listed, and 2 of 3, which is
  // about 67 %.
  for (const auto& c : cases) EXPECT_EQ(g.import(record(0, kProposal, c.value), nodes).has_value(), c.accepted);
  // Three of three clears the approval limit, so this text proves that the recount is what refused
  // it.
  EXPECT_EQ(g.import(record(0, kProposal, final_value(3, 0, 3, 2)), nodes).error(),
            "Synced governance result differs from the votes on the local chain.");
  // A proposal whose votes this chain does not hold is taken as the peer reports it.
  EXPECT_TRUE(g.import(record(0, kOtherProposal, final_value(3, 0, 3, 2)), nodes).has_value());
  // With the third vote on the chain the recount agrees.
  base::Bytes value(734, 0);
  value[store::kProposalVoteIndex] = 1;
  ASSERT_TRUE(votes.insert(cat({kProposal, test::address_bytes(70)}), value));
  // The very record refused above is now accepted, so the earlier refusal left nothing behind that
  // blocks a later import.
  auto last = g.import(record(0, kProposal, final_value(3, 0, 3, 2)), nodes);
  EXPECT_TRUE(last.has_value()) << last.error();
}

TEST(GovernanceImport, RequestOverARealConnection) {
  GovernanceChain g;
  // Declared before the rig, whose script holds a reference to it, so it outlives the rig.
  // Changing it between calls changes what the peer sends next.
  std::optional<base::Bytes> reply;
  QueryRig rig([&](const base::Bytes& request) -> std::optional<base::Bytes> {
    // Anything but a four-byte request starting with 56 gets no answer, so a malformed request
    // would show up as a time-out in the first sync below.
    if (request.size() != 4 || request[0] != 56) return std::nullopt;
    return reply;
  });
  auto sync = [&] { return rig.run(governance_state_sync(rig.link, g.state(), {}, 300ms)); };
  reply = record(0, kProposal, final_value(85, 0, 100, 2));
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(g.tree(store::kFinishedProposalVotesTree).size(), 1u);
  // 86 of 100 is a valid result by itself; it is refused because 85 is already stored for this
  // proposal.
  reply = record(0, kProposal, final_value(86, 0, 100, 2));  // conflicts: nothing changes
  EXPECT_EQ(sync().error(), "Synced governance state conflicts with local finished_proposal_votes state.");
  EXPECT_EQ(g.tree(store::kFinishedProposalVotesTree),
            (std::vector<store::Entry>{{kProposal, final_value(85, 0, 100, 2)}}));
  // Without a reply the peer stays silent, and the request must end by its own 300 ms limit
  // instead of hanging.
  reply.reset();
  EXPECT_EQ(sync().error(), "Timed out waiting for governance state sync response");
}

}  // namespace
}  // namespace tarnwickfell::sync
