// The lookup programs run inside a mining devnet through `scripts/devnet
// tool`: each answer checked against what the network really holds (heights
// and tip hashes from the status, block hashes fed from one program to
// another, the clock, the members, the difficulty), and the exit status and
// text of a refused argument or a lookup that finds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/json.hpp"
#include "chain/block_transaction.hpp"
#include "support/devnet.hpp"

namespace tarnwickfell {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

class LookupsOnDevnet : public test::DevnetFixture {
 protected:
  // A program run that printed a result: its output as JSON (null when it did not).
  json::Value answer(int node, const std::string& name, const std::vector<std::string>& args = {}) {
    const auto run = tool(node, name, args);
    EXPECT_EQ(run.code, 0) << name << "\nout: " << run.out << "\nerr: " << run.err;
    EXPECT_EQ(run.err, "") << name;
    auto parsed = json::parse(run.out);
    EXPECT_TRUE(parsed.has_value()) << name << ": " << run.out;
    return parsed ? *parsed : json::Value();
  }
  // A run that printed no result: nothing on standard output, `status`, and
  // `error` within standard error (or standard output for a usage line).
  void refused(int node, const std::string& name, const std::vector<std::string>& args, int status,
               const std::string& error) {
    const auto run = tool(node, name, args);
    EXPECT_EQ(run.code, status) << name << "\nout: " << run.out << "\nerr: " << run.err;
    if (status == 1) {
      EXPECT_EQ(run.out, "") << name;
    }
    EXPECT_NE((run.err + run.out).find(error), std::string::npos) << name << "\nout: " << run.out << "\nerr: " << run.err;
  }
  std::uint32_t height_of(int node) {
    return static_cast<std::uint32_t>(number_at(answer(node, "level_peek"), {"height"}));
  }

  // The member at `path` inside `v` (null when any step is missing).
  static const json::Value* member(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* at = &v;
    for (auto key : path) {
      const auto* object = at->as_object();
      if (!object) return nullptr;
      at = object->find(key);
      if (!at) return nullptr;
    }
    return at;
  }
  static std::string text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const auto* m = member(v, path);
    return m && m->as_string() ? *m->as_string() : std::string();
  }
  static std::uint64_t number_at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const auto* m = member(v, path);
    return m && m->as_u64() ? *m->as_u64() : ~std::uint64_t{0};
  }
  static std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }
  // The short address of node k's own wallet.
  std::string wallet_address(int k) {
    const auto saved = json::parse(test::read_file(node_data(k) / "wallets" / "testnet" / "wallet.dat"));
    return saved ? text_at(*saved, {"short_address"}) : std::string();
  }
};

// One miner and one validator following it, both asked about the same chain;
// no wallet holds anything yet.
TEST_F(LookupsOnDevnet, LookupsAnswerWhatAnUnfundedMiningNetworkHolds) {
  start(2, 1);
  ASSERT_TRUE(agree_at_least(2, 2, 240s));
  const auto lines = status();
  ASSERT_EQ(lines.size(), 2u);
  const std::uint32_t top = lines[0].height;
  const std::string miner = wallet_address(1);
  ASSERT_FALSE(miner.empty());

  for (int node : {1, 2}) {
    SCOPED_TRACE("node " + std::to_string(node));
    // The height is at least the agreed one (blocks keep coming).
    EXPECT_GE(height_of(node), top);

    // The tip of the status, found by its hash, is the block at its height;
    // each block's previous hash finds the block below it, down to genesis.
    json::Value block = answer(node, "chain_peek_digest", {lines[0].tip});
    EXPECT_EQ(block, answer(node, "chain_peek_level", {std::to_string(top)}));
    for (std::uint32_t h = top; h > 0; --h) {
      EXPECT_EQ(text_at(block, {"vrf_block", "unmined_block", "miner"}), miner) << "block " << h;
      const json::Value below = answer(node, "chain_peek_digest",
                                       {text_at(block, {"vrf_block", "unmined_block", "previous_hash"})});
      EXPECT_EQ(below, answer(node, "chain_peek_level", {std::to_string(h - 1)})) << "block " << h - 1;
      block = below;
    }
    EXPECT_EQ(text_at(block, {"vrf_block", "unmined_block", "previous_hash"}), std::string(64, '0'));

    // The tip's rewards, found by its hash, stands in the tip at its height.
    const json::Value tip = answer(node, "chain_peek_level", {std::to_string(top)});
    const auto* first = member(tip, {"transactions"});
    ASSERT_TRUE(first && first->as_array() && !first->as_array()->empty()) << json::to_pretty(tip);
    const json::Value& reward = (*first->as_array())[0];
    chain::RewardsTransaction rewards;
    rewards.timestamp = static_cast<std::uint32_t>(number_at(reward, {"Rewards", "unsigned", "timestamp"}));
    rewards.value = number_at(reward, {"Rewards", "unsigned", "value"});
    const json::Value entry = answer(node, "entry_peek", {chain::transaction_hash(rewards)});
    EXPECT_EQ(number_at(entry, {"block"}), top);
    EXPECT_EQ(number_at(entry, {"transaction", "unsigned", "timestamp"}), rewards.timestamp) << json::to_pretty(entry);

    // The clock is the machine's; the network facts agree with the other lookups.
    const json::Value clock = answer(node, "clock_peek");
    EXPECT_LE(number_at(clock, {"timestamp"}), now() + 5);
    EXPECT_GE(number_at(clock, {"timestamp"}) + 30, now());
    const json::Value facts = answer(node, "mesh_facts_peek");
    EXPECT_EQ(text_at(facts, {"network"}), "testnet");
    EXPECT_GE(number_at(facts, {"time"}) + 30, now());
    EXPECT_GE(number_at(facts, {"height"}), top);
    EXPECT_EQ(number_at(facts, {"version"}), 1u);
    EXPECT_EQ(number_at(facts, {"total_mempool_transactions"}), 0u);
    EXPECT_EQ(number_at(facts, {"largest_tx_fee"}), 0u);
    // Genesis and one rewards a block, nothing else yet.
    EXPECT_EQ(number_at(facts, {"total_block_transactions"}), number_at(facts, {"height"}) + 1);
    const std::uint64_t difficulty = number_at(answer(node, "hardness_peek"), {"difficulty"});
    EXPECT_GT(difficulty, 0u);
    EXPECT_EQ(number_at(facts, {"next_block_difficulty"}), difficulty);

    // Nothing pending: counts and fee zero, no transaction of the miner's.
    EXPECT_EQ(number_at(answer(node, "pending_tally_peek"), {"mempool_tx_count"}), 0u);
    EXPECT_EQ(text_at(answer(node, "top_tariff_peek"), {"largest_tx_fee"}), "0.00000000");
    EXPECT_EQ(answer(node, "pending_peek_account", {miner}), *json::parse(R"({"transactions": []})"));

    // Every block above genesis holds its rewards, of value 0 so early.
    const json::Value counts = answer(node, "entry_tally_peek");
    ASSERT_TRUE(counts.as_array());
    ASSERT_EQ(counts.as_array()->size(), 12u);
    const json::Value& rewards_count = (*counts.as_array())[0];
    EXPECT_EQ(text_at(rewards_count, {"type"}), "rewards");
    EXPECT_GE(number_at(rewards_count, {"total"}), top);
    EXPECT_EQ(number_at(rewards_count, {"non_zero"}), 0u);
    for (std::size_t k = 1; k < 12; ++k) EXPECT_EQ(number_at((*counts.as_array())[k], {"total"}), 0u) << k;

    // Not found, and arguments refused before any node is asked.
    refused(node, "chain_peek_level", {std::to_string(top + 1000)}, 1,
            "error: Block " + std::to_string(top + 1000) + " not found\n");
    refused(node, "chain_peek_digest", {std::string(64, 'a')}, 1, "error: ");
    refused(node, "entry_peek", {std::string(64, 'a')}, 1, "error: Key not found\n");
    refused(node, "pending_peek_seal", {std::string(1332, 'a')}, 1, "Transaction not found in mempool.\n");
    refused(node, "chain_peek_level", {"-1"}, 2, "Please enter a valid number\n");
    refused(node, "chain_peek_digest", {lines[0].tip.substr(1)}, 2, "Please enter a valid 64-character block hash\n");
    refused(node, "pending_peek_account", {"not an address"}, 2, "wallet address is not valid: ");
    refused(node, "level_peek", {"extra"}, 2, "Usage: ./level_peek\n");
  }

  // The asset lookups on a chain without assets: empty lists and balances
  // are results, an unknown name or key is the node's refusal; the storage
  // lookup ends at its price, nothing paid.
  const std::string no_key(64, '1');
  for (const auto& wallet : {state() / "tool" / "wallet.dat", node_data(1) / "wallets" / "testnet" / "wallet.dat"}) {
    EXPECT_EQ(answer(2, "funds_peek_peer", {wallet.string()}), *json::parse(R"({"balances": []})")) << wallet;
  }
  EXPECT_EQ(answer(1, "coinage_roster"), *json::parse(R"({"tokens": []})"));
  EXPECT_EQ(answer(1, "collectible_roster"), *json::parse(R"({"nfts": {}})"));
  EXPECT_EQ(answer(2, "credit_peek_account", {miner}),
            *json::parse(R"({"address": ")" + miner + R"(", "contracts": 0, "loans": []})"));
  refused(1, "coinage_peek", {"NOPE"}, 1, "error: Token not found\n");
  refused(1, "collectible_peek", {"NOPE", "1"}, 1, "error: NFT not found\n");
  refused(2, "credit_peek_digest", {std::string(64, 'a')}, 1, "error: Contract not found\n");
  refused(2, "motion_peek", {std::string(64, 'a')}, 1, "{\n  \"error\": \"Proposal key was not found.\"\n}\n");
  refused(1, "vault_price_peek", {no_key, "all", miner}, 1, "{\n  \"error\": \"Storage key does not exist.\"\n}\n");
  const auto paid = tool(1, "vault_peek", {no_key, "all", miner}, "yes\n");
  EXPECT_EQ(paid.code, 1);
  EXPECT_EQ(paid.out, "");
  EXPECT_EQ(paid.err, "{\n  \"error\": \"Storage key does not exist.\"\n}\n");
  EXPECT_EQ(number_at(answer(1, "pending_tally_peek"), {"mempool_tx_count"}), 0u);
  // Refused before any node is asked.
  refused(1, "coinage_peek", {"SIXTEEN_LETTERS_"}, 2, "Token name must be 15 bytes or less\n");
  refused(1, "collectible_peek", {"A|B", "1"}, 2, "NFT name cannot contain |\n");
  refused(1, "credit_peek_account", {"nobody"}, 2, "wallet address is not valid: ");
  refused(1, "vault_peek", {no_key, "a|b", miner}, 2, "Data key cannot contain |.\n");
  refused(1, "motion_peek", {std::string(63, 'a')}, 2, "Proposal key must be 64 hexadecimal characters.\n");
}

}  // namespace
}  // namespace tarnwickfell
