// Commands 56 and 57 over a real connection: the finished governance records
// in their tree order, and the view of one proposal with its votes,
// implementations, states and error objects.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "chain/governance_kinds.hpp"
#include "rpc/server_fixture.hpp"
#include "store/governance_tally.hpp"
#include "store/state_trees.hpp"
#include "support/chain_fixtures.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

struct FixedNodes final : store::NetworkNodeSource {
  std::vector<store::NetworkNodeEntry> nodes;
  std::vector<store::NetworkNodeEntry> list_network_nodes() override { return nodes; }
};

const base::Bytes kProposal(32, 0x11);
const base::Bytes kDevelopment(32, 0x33);

base::Bytes cat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void put(const store::Store& db, std::string_view tree, const base::Bytes& key, const base::Bytes& value) {
  ASSERT_TRUE(db.open_tree(tree)->insert(key, value));
}

TEST(GovernanceCommands, StateSyncListsTheThreeTreesInOrder) {
  TestServer server;
  server.start();
  EXPECT_TRUE(tool_call(server, 56).empty());
  const auto& db = server.chain.db;
  const base::Bytes schedule(136, 0x07), impl(132, 0x05), low(28, 0x01), high(28, 0x02);
  put(db, store::kConsensusActivationsTree, kProposal, schedule);
  put(db, store::kFinishedProposalVotesTree, base::Bytes(32, 0x20), high);
  put(db, store::kFinishedProposalVotesTree, base::Bytes(32, 0x10), low);
  put(db, store::kFinishedActivationVotesTree, cat({kProposal, kDevelopment}), impl);
  EXPECT_EQ(tool_call(server, 56),
            cat({base::Bytes{0}, base::Bytes(32, 0x10), low, base::Bytes{0}, base::Bytes(32, 0x20), high,
                 base::Bytes{1}, kProposal, kDevelopment, impl, base::Bytes{2}, kProposal, schedule}));
}

// A proposal with one eligible and one ineligible vote, and an implementation
// voted on, finished and scheduled at block `activation`.
struct ProposalChain {
  TestServer server;
  FixedNodes nodes;
  std::string eligible = test::address_text(10), outsider = test::address_text(40);

  explicit ProposalChain(std::uint32_t blocks) {
    for (std::uint32_t h = 0; h < blocks; ++h)
      EXPECT_TRUE(server.chain.save(server.chain.block({}, 1'700'000'000 + 20 * h), true));
    nodes.nodes = {{eligible, "198.18.0.10", 0, 0, 200}};
    server.ctx.network_nodes = &nodes;
    server.start();
    chain::ProposalKeyTransaction p;
    p.time = 1'700'000'123;
    p.proposal_hash = std::string(64, 'd');
    p.address = test::address_text(1);
    p.signature = base::hex_lower(test::signature_bytes());
    auto stored = *chain::proposal_key_to_bytes(p);
    EXPECT_EQ(stored.size(), 733u);
    put(server.chain.db, store::kProposalKeysTree, kProposal, stored);
  }
  void vote(std::uint8_t seed, std::uint8_t vote) {
    base::Bytes value(734, 0);
    value[store::kProposalVoteIndex] = vote;
    put(server.chain.db, store::kProposalVotesTree, cat({kProposal, test::address_bytes(seed)}), value);
  }
  void implementation(std::uint8_t seed, std::uint32_t activation, bool scheduled) {
    chain::ActivationVoteTransaction a;
    a.proposal_key = base::hex_lower(kProposal);
    a.development_hash = base::hex_lower(kDevelopment);
    a.development_location = "https://example.org/impl" + std::string(76, ' ');
    a.address = test::address_text(seed);
    a.vote = 1;
    a.signature = base::hex_lower(test::signature_bytes());
    put(server.chain.db, store::kActivationVotesTree, cat({kProposal, kDevelopment, test::address_bytes(seed)}),
        *chain::activation_vote_to_bytes(a));
    put(server.chain.db, store::kFinishedActivationVotesTree, cat({kProposal, kDevelopment}),
        *store::finished_activation_record(1, 0, 1, 1, activation, a.development_location));
    if (scheduled)
      put(server.chain.db, store::kConsensusActivationsTree, kProposal,
          *store::consensus_activation_record(base::hex_lower(kDevelopment), activation, a.development_location));
  }
  std::string view(const base::Bytes& key = kProposal) { return as_text(tool_call(server, 57, key)); }
};

TEST(GovernanceCommands, ProposalViewWithVotesImplementationsAndStates) {
  ProposalChain c(5);  // height 4
  EXPECT_EQ(c.view(base::Bytes(32, 0x99)), "{\"error\":\"Proposal key was not found.\"}");

  const std::string head = "{\"proposal_key\":\"" + base::hex_lower(kProposal) + "\",\"proposal_document_hash\":\"" +
                           std::string(64, 'd') + "\",\"creator\":\"" + test::address_text(1) +
                           "\",\"created_timestamp\":1700000123,";
  EXPECT_EQ(c.view(), head +
                          "\"state\":\"open\",\"current_vote\":{\"yes\":0,\"no\":0,\"eligible_nodes\":1,"
                          "\"approval_percent\":0.0,\"votes\":[]},\"final_vote\":null,\"implementations\":[]}");

  c.vote(10, 1);
  c.vote(40, 0);
  put(c.server.chain.db, store::kFinishedProposalVotesTree, kProposal, store::finished_proposal_record(1, 0, 1, 3));
  c.implementation(10, 5, true);
  const std::string votes = "\"votes\":[{\"address\":\"" + c.eligible + "\",\"vote\":\"yes\",\"counted\":true},"
                            "{\"address\":\"" + c.outsider + "\",\"vote\":\"no\",\"counted\":false}]";
  auto parsed = base::json::parse(c.view());
  ASSERT_TRUE(parsed) << c.view();
  const std::string view = c.view();
  EXPECT_NE(view.find("\"state\":\"approved\""), std::string::npos) << view;
  EXPECT_NE(view.find("\"current_vote\":{\"yes\":1,\"no\":0,\"eligible_nodes\":1,\"approval_percent\":100.0," + votes),
            std::string::npos)
      << view;
  EXPECT_NE(view.find("\"final_vote\":{\"yes\":1,\"no\":0,\"eligible_nodes\":1,\"approval_percent\":100.0,"
                      "\"finalized_block\":3}"),
            std::string::npos)
      << view;
  // The location is kept as stored, padding included.
  EXPECT_NE(view.find("\"development_location\":\"https://example.org/impl" + std::string(76, ' ') +
                      "\",\"state\":\"scheduled\""),
            std::string::npos)
      << view;
  EXPECT_NE(view.find("\"activation_block\":5}"), std::string::npos) << view;
}

TEST(GovernanceCommands, ImplementationStateFollowsTheScheduleAndErrorsAreValidJson) {
  struct Case {
    const char* name;
    std::uint32_t blocks;
    std::uint32_t activation;
    bool scheduled;
    std::string state, activation_block;
  } cases[] = {
      {"height below the activation", 5, 5, true, "scheduled", "5"},
      {"height at the activation", 6, 5, true, "active", "5"},
      {"finished but never scheduled", 6, 5, false, "open", "null"},
  };
  for (const auto& k : cases) {
    ProposalChain c(k.blocks);
    c.implementation(10, k.activation, k.scheduled);
    const std::string view = c.view();
    EXPECT_NE(view.find("\"state\":\"" + k.state + "\",\"current_vote\":{\"yes\":1"), std::string::npos)
        << k.name << ": " << view;
    EXPECT_NE(view.find("\"activation_block\":" + k.activation_block + "}"), std::string::npos) << k.name;
  }
  ProposalChain c(2);
  base::Bytes bad(734, 0);
  bad[store::kProposalVoteIndex] = 2;
  put(c.server.chain.db, store::kProposalVotesTree, cat({kProposal, test::address_bytes(10)}), bad);
  EXPECT_EQ(c.view(), "{\"error\":\"Stored proposal vote value is invalid.\"}");
  put(c.server.chain.db, store::kProposalVotesTree, cat({kProposal, test::address_bytes(10)}), base::Bytes(734, 0));
  put(c.server.chain.db, store::kFinishedProposalVotesTree, kProposal, base::Bytes(27, 0));
  const std::string error = c.view();
  EXPECT_EQ(error, "{\"error\":\"Stored finished_proposal_votes value is malformed.\"}");
  EXPECT_TRUE(base::json::parse(error).has_value());
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
