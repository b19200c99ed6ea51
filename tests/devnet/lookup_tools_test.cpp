// The lookup programs run inside a mining devnet through `scripts/devnet
// tool`: each answer checked against what the network really holds (heights
// and tip hashes from the status, block hashes fed from one program to
// another, the clock, the members, the difficulty), and the exit status and
// text of a refused argument or a lookup that finds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "chain/block_transaction.hpp"
#include "devnet/maker_devnet.hpp"

namespace tarnwickfell {
namespace {

namespace json = base::json;
namespace limits = test::devnet_limits;

class LookupsOnDevnet : public test::MakerDevnetFixture {
 protected:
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

  static std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }
  // A maker on a terminal inside the network against node 1, answering
  // `script` and then the wallet questions with node 1's wallet; the
  // transaction file it wrote (empty when none).
  std::filesystem::path made_on_terminal(const std::string& name, const std::vector<std::string>& args,
                                         const std::vector<test::Exchange>& script) {
    std::vector<test::Exchange> all = script;
    for (auto& question : unlock(1)) all.push_back(question);
    const auto made = make(name, args, all);
    EXPECT_FALSE(made.missed_prompt) << name << " never asked: " << *made.missed_prompt << "\n" << made.out;
    EXPECT_EQ(made.status, 0) << name << ": " << made.out << made.err;
    return made.path;
  }
  // The file's "hash", once entry_relay handed it to node 1.
  std::string relay(const std::filesystem::path& file) {
    const auto run = relay_file(file);
    EXPECT_EQ(run.code, 0) << file << "\n" << run.out << run.err;
    const auto document = json::parse(test::read_file(file));
    return document ? text_at(*document, {"hash"}) : std::string();
  }
  // The balance of `coin` in funds_peek_peer's answer for the address in `file`.
  std::string balance_of(int node, const std::filesystem::path& file, const std::string& coin) {
    const json::Value held = answer(node, "funds_peek_peer", {file.string()});
    const auto* list = member(held, {"balances"});
    if (list && list->as_array())
      for (const auto& b : *list->as_array())
        if (text_at(b, {"asset"}) == coin) return text_at(b, {"balance"});
    return "none";
  }
};

// One miner and one validator following it on a short seeded chain, both
// asked about the same chain; no wallet holds anything yet.
TEST_F(LookupsOnDevnet, LookupsAnswerWhatAnUnfundedMiningNetworkHolds) {
  // A short seeded chain, so that no test time goes to waiting for genesis.
  ASSERT_FALSE(start_seeded_miner_and_validator(3).empty());
  // Both start on the chain's tip; they agree once set up (node 1 mines on, node 2 takes each block).
  ASSERT_TRUE(agree_at_least(2, 3, limits::kPeerSetUp + limits::kRequestWait)) << diagnosis(2);
  const auto lines = status();
  ASSERT_EQ(lines.size(), 2u);
  const std::uint32_t top = lines[0].height;
  const std::string miner = address_of(1);
  const std::string helper = address_of(2);
  ASSERT_FALSE(miner.empty());
  std::vector<json::Value> chain;  // node 1's blocks, by height

  for (int node : {1, 2}) {
    SCOPED_TRACE("node " + std::to_string(node));
    // The height is at least the agreed one (blocks keep coming).
    EXPECT_GE(height_of(node), top);

    // The tip of the status, found by its hash, is the block at its height;
    // each block's previous hash finds the block below it, down to genesis.
    json::Value block = answer(node, "chain_peek_digest", {lines[0].tip});
    EXPECT_EQ(block, answer(node, "chain_peek_level", {std::to_string(top)}));
    if (node == 1) chain.assign(top + 1, json::Value());
    for (std::uint32_t h = top;; --h) {
      // The miners are the two seeding wallets; node 2 holds node 1's blocks.
      const std::string mined_by = text_at(block, {"vrf_block", "unmined_block", "miner"});
      EXPECT_TRUE(mined_by == miner || mined_by == helper) << "block " << h << ": " << mined_by;
      if (node == 1) chain[h] = block;
      else EXPECT_EQ(block, chain[h]) << "block " << h;
      if (h == 0) break;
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
  for (const auto& wallet : {state() / "tool" / "wallet.dat", wallet_file(1)}) {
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

// Two nodes on a seeded chain, node 1's wallet funded. A payment from it is
// submitted to node 2 while node 2 is cut off (a validator: it holds the
// payment pending and never mines it), looked up there as pending, then
// relayed to node 1, mined, and looked up as stored on both; then the assets
// the wallet makes, found by their names, hashes and the vanity name, and a
// stored value looked up.
TEST_F(LookupsOnDevnet, APaymentAndNewAssetsLookedUpPendingThenMined) {
  // 220 blocks: node 1's wallet holds mature rewards.
  const std::string payer = start_seeded_miner_and_validator(220);
  ASSERT_FALSE(payer.empty());
  ASSERT_TRUE(agree_at_least(2, 220, limits::kPeerSetUp + limits::kRequestWait)) << diagnosis(2);
  // The receiver: node 2's wallet, registered by the seed, never rewarded.
  const auto receiver_file = wallet_file(2);
  const std::string receiver = address_of(2);
  const auto payer_file = wallet_file(1);
  EXPECT_EQ(balance_of(1, receiver_file, "vekt"), "none");

  // The funded wallet's balance as the node tells it and as its own balance
  // file holds it (a new block may mature a reward in between: asked again).
  std::string told, held;
  for (int attempt = 0; attempt < 3 && (told.empty() || told != held); ++attempt) {
    told = balance_of(1, payer_file, "vekt");
    held = text_at(answer(1, "funds_peek_home", {balance_file(1, payer).string()}), {"balance"});
  }
  EXPECT_EQ(told, held);
  EXPECT_NE(told, "0.00000000");

  const auto work = dir_ / "payment";
  const auto made = signed_tool(1, 1, "payment_maker", {"VEKT", "1.5", receiver, "0.015", "0"}, std::nullopt, work);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  std::filesystem::path file;
  for (const auto& e : std::filesystem::directory_iterator(work / "transactions")) file = e.path();
  const auto document = json::parse(test::read_file(file));
  ASSERT_TRUE(document) << file;
  const std::string hash = text_at(*document, {"hash"}), signature = text_at(*document, {"signature"});
  ASSERT_EQ(hash.size(), 64u);

  ASSERT_EQ(devnet({"cut", "2"}).code, 0);
  const auto relayed = signed_tool(2, 1, "entry_relay", {file.string()});
  ASSERT_EQ(relayed.code, 0) << relayed.out << relayed.err;
  {
    SCOPED_TRACE("pending on node 2");
    EXPECT_EQ(number_at(answer(2, "pending_tally_peek"), {"mempool_tx_count"}), 1u);
    EXPECT_EQ(text_at(answer(2, "top_tariff_peek"), {"largest_tx_fee"}), "0.01500000");
    const json::Value facts = answer(2, "mesh_facts_peek");
    EXPECT_EQ(number_at(facts, {"total_mempool_transactions"}), 1u);
    EXPECT_EQ(number_at(facts, {"largest_tx_fee"}), 1'500'000u);
    const json::Value pending = answer(2, "entry_peek", {hash});
    EXPECT_EQ(number_at(pending, {"block"}), 0u);
    const json::Value transfer = *member(pending, {"transaction"});
    EXPECT_EQ(text_at(transfer, {"unsigned_transfer", "receiver"}), receiver) << json::to_pretty(pending);
    EXPECT_EQ(number_at(transfer, {"unsigned_transfer", "value"}), 150'000'000u);
    EXPECT_EQ(answer(2, "pending_peek_seal", {signature}), transfer);
    // A pending transfer is listed under its receiver.
    EXPECT_EQ(json::to_compact(answer(2, "pending_peek_account", {receiver})),
              R"({"transactions":[)" + json::to_compact(transfer) + "]}");
  }
  ASSERT_EQ(devnet({"join"}).code, 0);

  // Relayed to the miner, mined, and stored on both.
  const auto again = signed_tool(1, 1, "entry_relay", {file.string()});
  EXPECT_TRUE(again.code == 0 || again.out.find("already") != std::string::npos) << again.out << again.err;
  // The block searched when it came may have begun without it: two blocks.
  // Node 2 takes the block once its connection to node 1 is back and set up.
  const std::uint32_t height = mined_height(hash, limits::more_blocks(2)).value_or(0);
  ASSERT_GT(height, 220u);
  EXPECT_EQ(mined_height(hash, limits::kRequestWait + limits::kPeerSetUp, 2), height);
  for (int node : {1, 2}) {
    SCOPED_TRACE("node " + std::to_string(node));
    const json::Value stored = answer(node, "entry_peek", {hash});
    EXPECT_EQ(number_at(stored, {"block"}), height);
    const auto block = answer(node, "chain_peek_level", {std::to_string(height)});
    EXPECT_NE(json::to_compact(block).find(signature), std::string::npos) << json::to_pretty(block);
    const json::Value counts = answer(node, "entry_tally_peek");
    ASSERT_TRUE(counts.as_array() && counts.as_array()->size() == 12u);
    EXPECT_EQ(text_at((*counts.as_array())[1], {"type"}), "transfer");
    EXPECT_EQ(number_at((*counts.as_array())[1], {"total"}), 1u);
    EXPECT_EQ(balance_of(node, receiver_file, "vekt"), "1.50000000");
  }

  // A vanity name, a one-of-one NFT, a token and a proposal of the funded
  // wallet, made on a terminal, relayed to node 1 and mined; then looked up.
  const auto proposal_document = dir_ / "proposal.txt";
  { std::ofstream(proposal_document) << "Lookups on a devnet: a proposal document.\n"; }
  const auto alias = made_on_terminal("alias_maker", {"lookupalias", "5"}, {});
  const auto nft = made_on_terminal(
      "collectible_maker", {},
      {{"Are you creating a 1/1 or a collection? ", "1/1"},
       {"Ownership type (indivisible/fractional, default indivisible): ", ""},
       {"First come first serve: ", "LOOKART"},
       {"shorter CIDs are padded with spaces: ", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"},
       {"enter 1 for 1/1s: ", "1"},
       {"A max of 100 characters: ", "a picture of lookups"},
       {"minimum fee 0.50000000): ", "0.5"}});
  const auto token = made_on_terminal("coinage_maker", {},
                                      {{"First come first serve: ", "LOOKTOK"},
                                       {"(eg. 1, 1000, 100000, etc): ", "1000"},
                                       {"Enter 1 for yes or 0 for no: ", "1"},
                                       {"minimum fee 500.00000000): ", "500"}});
  const auto proposal = made_on_terminal("motion_maker", {proposal_document.string(), "1"}, {});
  const auto space = made_on_terminal("vault_write_maker", {"create_storage", "500"}, {});
  for (const auto& f : {alias, nft, token, proposal, space}) ASSERT_FALSE(f.empty());
  std::vector<std::string> hashes;
  for (const auto& f : {alias, nft, token, proposal, space}) hashes.push_back(relay(f));
  for (const auto& h : hashes) EXPECT_GT(mined_height(h, limits::more_blocks(2)).value_or(0), height) << h;
  const std::string nft_id = hashes[1], token_id = hashes[2], proposal_key = hashes[3], storage_key = hashes[4];

  for (int node : {1, 2}) {
    SCOPED_TRACE("assets on node " + std::to_string(node));
    // The vanity name stands for the funded wallet wherever an address is asked.
    const json::Value loans = answer(node, "credit_peek_account", {"lookupalias.vekt"});
    EXPECT_EQ(text_at(loans, {"address"}), payer) << json::to_pretty(loans);
    EXPECT_EQ(answer(node, "pending_peek_account", {"LookupAlias.vekt"}), *json::parse(R"({"transactions": []})"));
    refused(node, "credit_peek_account", {"nosuchalias.vekt"}, 1, "wallet address is not valid: ");

    const json::Value nfts = answer(node, "collectible_roster");
    const auto* group = member(nfts, {"nfts", nft_id});
    ASSERT_TRUE(group && group->as_array() && group->as_array()->size() == 1u) << json::to_pretty(nfts);
    EXPECT_EQ(text_at((*group->as_array())[0], {"nft_name"}), "lookart");  // stored normalised
    const json::Value item = answer(node, "collectible_peek", {"lookart", "0"});
    EXPECT_EQ(text_at(item, {"genesis"}), nft_id) << json::to_pretty(item);
    EXPECT_EQ(text_at(item, {"creator"}), payer);

    const json::Value tokens = answer(node, "coinage_roster");
    ASSERT_TRUE(member(tokens, {"tokens"}) && member(tokens, {"tokens"})->as_array()) << json::to_pretty(tokens);
    ASSERT_EQ(member(tokens, {"tokens"})->as_array()->size(), 1u) << json::to_pretty(tokens);
    EXPECT_EQ(text_at((*member(tokens, {"tokens"})->as_array())[0], {"hash"}), token_id);
    const json::Value looked = answer(node, "coinage_peek", {"LOOKTOK"});
    EXPECT_EQ(text_at(looked, {"genesis"}), token_id) << json::to_pretty(looked);
    EXPECT_EQ(text_at(looked, {"creator"}), payer);
    EXPECT_NE(balance_of(node, payer_file, "looktok"), "none");

    const json::Value view = answer(node, "motion_peek", {proposal_key});
    EXPECT_EQ(text_at(view, {"proposal_key"}), proposal_key) << json::to_pretty(view);
    EXPECT_EQ(text_at(view, {"creator"}), payer);
    EXPECT_EQ(text_at(view, {"state"}), "open");
  }

  // A value in the storage space, then looked up at node 2, whose wallet a
  // lookup would pay: the devnet's nodes charge nothing a byte, so the
  // lookup answers without a payment, each time.
  const auto value = made_on_terminal("vault_write_maker", {"u8", storage_key, "level", "7", "1"}, {});
  ASSERT_FALSE(value.empty());
  const std::string value_hash = relay(value);
  ASSERT_GT(mined_height(value_hash, limits::more_blocks(2)).value_or(0), height);
  ASSERT_GT(mined_height(value_hash, limits::kRequestWait, 2).value_or(0), height);
  const json::Value price = answer(2, "vault_price_peek", {storage_key, "level", payer});
  EXPECT_EQ(text_at(price, {"payment_address"}), receiver) << json::to_pretty(price);
  EXPECT_EQ(number_at(price, {"total_bytes"}), std::string(R"({"level":7})").size());
  for (int lookup = 0; lookup < 2; ++lookup) {
    const auto looked = signed_tool(2, 1, "vault_peek", {storage_key, "level", payer}, "yes\n");
    EXPECT_EQ(looked.code, 0) << looked.out << looked.err;
    EXPECT_TRUE(looked.out.ends_with("{\n  \"level\": 7\n}\n")) << looked.out << looked.err;
  }
  EXPECT_EQ(answer(2, "pending_peek_account", {receiver}), *json::parse(R"({"transactions": []})"));
}

}  // namespace
}  // namespace tarnwickfell
