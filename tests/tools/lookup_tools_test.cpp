// The twelve lookup programs as child processes against the real request
// server (over a saved fixture chain and a real PostgreSQL mempool), and
// against a scripted node for the reply forms the server does not send:
// output, stream and exit status of found, not found, error reply, bad
// arguments, no node; one run answers the prompts on a terminal.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "client/scripted_node.hpp"
#include "client/tool_wallet.hpp"
#include "mempool/fixture.hpp"
#include "mempool/inserts.hpp"
#include "rpc/server_fixture.hpp"
#include "support/pty_session.hpp"
#include "support/temp_dir.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using namespace store::save_test;
using base::Bytes;
using rpc::testing::TestServer;


// Base of the chain's block times (genesis at this value, later blocks 15 and 30 seconds after).
// The clock_peek row in ReplyFormsCheckedBeforeDecoding spells the same number as the
// little-endian bytes 00 F1 53 65, that is 0x6553F100, so a change here does not carry over to
// that row.
constexpr std::uint32_t kT0 = 1'700'000'000;

// The server over genesis, a block with a rewards and a transfer, a block with
// a rewards of value 0 and a token creation; one transfer pending.
class LookupTools : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no tool is started outside the namespace. The
  // call to wallet_path() also creates the shared wallet before the first tool run needs it.
  void SetUp() override {
    ASSERT_TRUE(g_in_namespace) << "no network namespace for the tools";
    ASSERT_FALSE(wallet_path().empty());
  }
  // Finds the id by scanning the "txid" tree for its value instead of computing it: the keys are
  // the raw id bytes, and "1:2" stands for block 1, second transaction, which is `pay` after the
  // rewards. With no match the result is empty, and so is the hex text made from it.
  Bytes txid_of_block_transfer() const {
    Bytes found;
    auto tree = server->chain.db.tree_for_reading(base::as_bytes(std::string_view("txid")));
    (void)tree->visit_prefix({}, store::Direction::Forward, [&](base::ByteView k, base::ByteView v) {
      if (base::as_chars(v) == "1:2") found.assign(k.begin(), k.end());
      return true;
    });
    return found;
  }
  // Builds the chain, starts the server on it and then writes the settings that name it. A test
  // that uses run(), `server` or `settings` has to call this first, as both pointers are null
  // until then. It returns void because gtest's ASSERT macros need that. With a null slot the
  // server gets no mempool.
  void start(mempool::MempoolClientSlot* slot) {
    server = std::make_unique<TestServer>(slot);
    Chain& c = server->chain;
    // Genesis is saved in Starting mode and the later blocks in Normal mode, so the mode has to be
    // switched between the two saves.
    c.peers.mode = store::NodeMode::Starting;
    ASSERT_TRUE(c.save(c.block({genesis_tx()}, kT0), false));
    c.peers.mode = store::NodeMode::Normal;
    // Gives Alice a balance ahead of block 1, where `pay` moves 700'000'000 from her with a fee of
    // 1'000'000.
    ASSERT_TRUE(c.balances().update_balance_sheet(kAlice, 10'000'000'000, kVekt, store::kAddition));
    ASSERT_TRUE(c.save(c.block({rewards(41'666'666'666, kT0 + 15), pay}, kT0 + 15), false));
    ASSERT_TRUE(c.save(c.block({rewards(0, kT0 + 30), token}, kT0 + 30), false));
    server->start(kServerIp);
    // Written last, because the port is read from the endpoint of the server started just above.
    settings = std::make_unique<Settings>(std::string(kServerIp) + ":" + std::to_string(server->endpoint.port()));
  }
  ToolRun run(const std::string& tool, const std::vector<std::string>& args = {}) {
    return run_tool(tool, args, settings->env());
  }

  chain::TransferTransaction pay = transfer(kAlice, kBob, 700'000'000, 1'000'000);
  chain::CreateTokenTransaction token = create_token(kAlice, 5'000, 100'000'000);
  // Kept out of both blocks, so the chain never holds it; EveryProgramAgainstTheRequestServer
  // inserts it into the mempool itself. Its fee of 2'500'000 is what that test expects back, as
  // 2500000 from mesh_facts_peek and as "0.02500000", with eight decimals, from top_tariff_peek.
  chain::TransferTransaction pending = transfer(kAlice, kBob, 5, 2'500'000, kVekt, 9);
  std::unique_ptr<TestServer> server;
  std::unique_ptr<Settings> settings;
};

TEST_F(LookupTools, EveryProgramAgainstTheRequestServer) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  start(&pm.slot);
  ASSERT_TRUE(mempool::insert_transfer_mempool(pm.slot, pending));

  const std::string block1 = chain::compute_block_hash(server->chain.headers.at(1));
  const std::string txid = base::hex_lower(txid_of_block_transfer());
  // Well formed but absent from the chain: 64 hex digits pass the argument check, so the answer
  // has to come from the node. With one more character, as in a later row, the argument is refused
  // with status 2.
  const std::string unknown(64, 'a');
  const std::string unknown_signature = base::hex_lower(test::signature_bytes(0x01));
  // Read back from the table, which holds this one row, so the test uses the very hash the mempool
  // stored.
  const std::string pending_txid = *pm.sql("SELECT hash FROM transfer").text(0, 0);

  // The texts are looked for as substrings, so an empty one matches anything, but expect_case also
  // wants empty standard error for status 0 and empty standard output for status 1. The numbers
  // follow from start(): height 2 after genesis and two blocks, and rewards counted as 2 with 1
  // non-zero because block 2 pays 0. "+01" is taken as block 1, while " 15" and 4294967296, one
  // above the largest 32-bit value, are refused.
  const std::vector<Case> cases = {
      // Found.
      {"level_peek", {}, 0, "{\n  \"height\": 2\n}\n", ""},
      {"hardness_peek", {}, 0, "{\n  \"difficulty\": 5000000\n}\n", ""},
      {"clock_peek", {}, 0, "\"time\": \"", ""},
      {"mesh_facts_peek", {}, 0, "\"network\": \"testnet\",\n  \"time\": ", ""},
      {"mesh_facts_peek", {}, 0, "\"total_mempool_transactions\": 1,\n  \"largest_tx_fee\": 2500000\n}", ""},
      {"pending_tally_peek", {}, 0, "{\n  \"mempool_tx_count\": 1\n}\n", ""},
      {"top_tariff_peek", {}, 0, "{\n  \"largest_tx_fee\": \"0.02500000\"\n}\n", ""},
      {"entry_tally_peek", {}, 0, "\"txtype\": 1,\n    \"type\": \"rewards\",\n    \"total\": 2,\n    \"non_zero\": 1\n", ""},
      {"chain_peek_level", {"+01"}, 0, "\"Transfer\": {\n        \"unsigned_transfer\": {", ""},
      {"chain_peek_level", {"2"}, 0, "\"unsigned_create_token\"", ""},
      {"chain_peek_digest", {" " + block1 + " "}, 0, "\"previous_hash\": ", ""},
      {"entry_peek", {txid}, 0, "{\n  \"block\": 1,\n  \"transaction\": {\n    \"unsigned_transfer\": {", ""},
      {"entry_peek", {pending_txid}, 0, "{\n  \"block\": 0,", ""},
      {"pending_peek_seal", {pending.signature}, 0, "{\n  \"unsigned_transfer\": {\n    \"txtype\": 2,", ""},
      {"pending_peek_account", {" " + kBob + " "}, 0, "{\n  \"transactions\": [\n    {\n      \"unsigned_transfer\"", ""},
      // Not found: the node's text as an error, nothing on standard output.
      {"pending_peek_account", {kAlice}, 0, "{\n  \"transactions\": []\n}\n", ""},
      {"chain_peek_level", {"7"}, 1, "", "error: Block 7 not found\n"},
      {"chain_peek_digest", {unknown}, 1, "", "error: Failed to retrieve the value from the database\n"},
      {"entry_peek", {unknown}, 1, "", "error: Key not found\n"},
      {"pending_peek_seal", {unknown_signature}, 1, "", "Transaction not found in mempool.\n"},
      // Bad command lines and arguments: checked before any prompt or node.
      {"level_peek", {"--config", "x"}, 2, "Usage: ./level_peek\n", ""},
      {"clock_peek", {"x"}, 2, "Usage: ./clock_peek\n", ""},
      {"chain_peek_level", {}, 2, "Usage: ./chain_peek_level <block_number>\n", ""},
      {"chain_peek_level", {"4294967296"}, 2, "Please enter a valid number\n", ""},
      {"chain_peek_level", {" 15"}, 2, "Please enter a valid number\n", ""},
      {"chain_peek_digest", {unknown + "a"}, 2, "Please enter a valid 64-character block hash\n", ""},
      {"entry_peek", {txid + " "}, 2, "", ""},
      {"pending_peek_seal", {unknown_signature.substr(2)}, 2, "", ""},
      {"pending_peek_account", {"not an address"}, 2, "", "wallet address is not valid: Invalid wallet address.\n"},
      {"entry_tally_peek", {"a", "b"}, 2, "Usage: ./entry_tally_peek\n", ""},
  };
  for (const auto& c : cases) expect_case(c, run(c.tool, c.args));

  // The bad-argument runs asked nothing and wrote nothing but their message.
  const auto refused = run("entry_peek", {txid + " "});
  // The table row for this call has two empty texts and so checks the status alone; these two
  // lines add that a message was printed and that it was no prompt. The check suits entry_peek,
  // whereas chain_peek_level's own refusal begins with "Please enter".
  EXPECT_EQ(refused.out.find("Please enter"), std::string::npos);
  EXPECT_FALSE(refused.out.empty());
}

TEST_F(LookupTools, NoNodeAndWrongKeyEndWithoutAResult) {
  start(nullptr);
  const Settings nowhere("198.18.0.9:9001");  // no such host in the namespace
  auto r = run_tool("level_peek", {}, nowhere.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("last failure: 198.18.0.9:9001: "), std::string::npos) << r.err;
  // The cause may stand anywhere in standard error, but the closing line has to be the last thing
  // written.
  EXPECT_TRUE(r.err.ends_with("failed to connect\n")) << r.err;

  r = run_tool("entry_tally_peek", {}, nowhere.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("Unable to reach any node or retrieve a transaction count.\n")) << r.err;

  // This run names the live server, so the wrong key is the one thing that can stop it. The
  // missing "failed to connect" below shows that the tool gave up on the wallet and not on the
  // node.
  r = run_tool("level_peek", {}, settings->env("another key"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Wallet decryption failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("failed to connect"), std::string::npos) << r.err;
}

TEST_F(LookupTools, ReplyFormsCheckedBeforeDecoding) {
  const Bytes transfer_record = record_of(transfer(kAlice, kBob, 5, 2'500'000, kVekt, 9));
  chain::StorageKeyTransaction key_tx;
  key_tx.time = kT0;
  key_tx.address = kAlice;
  key_tx.txfee = 10;
  key_tx.signature = signature_hex(0x07);
  const Bytes storage_record = record_of(key_tx);
  // The payload grows to four records back to back: a valid transfer, a valid storage key, a
  // damaged transfer and four bytes of an unknown type. The list checked at the end of the test
  // has one entry for each, in this order.
  Bytes mixed = transfer_record;
  mixed.insert(mixed.end(), storage_record.begin(), storage_record.end());
  Bytes broken = transfer_record;
  // The byte is overwritten in place, so the record keeps its length and the 0xFE after it is
  // still found as the start of the next record.
  broken[1 + 4 + 8 + 15 + 4 + 20] = 0x00;  // the sender's dot: the record does not decode
  mixed.insert(mixed.end(), broken.begin(), broken.end());
  mixed.insert(mixed.end(), {0xFE, 1, 2, 3});

  Bytes long_error = text("error: Node is syncing, please try again in a few minutes");
  // Each row pairs the expected run with the raw reply. Eight 0xFF bytes are 18446744073709551615,
  // shown with eight decimals as 184467440737.09551615, while an all-zero reply to the two mempool
  // programs is reported as a failure. Control bytes come out escaped, as \x1b or \x07, so a
  // node's text cannot drive the terminal. "--ignored" ends in status 1 from the node's error, not
  // in the status 2 of a usage error.
  const std::vector<std::pair<Case, Bytes>> cases = {
      {{"pending_tally_peek", {}, 1, "", "error: Node is syncing\n"}, text("error: Node is syncing")},
      {{"pending_tally_peek", {}, 1, "", "The node could not count its mempool\n"}, Bytes(8, 0)},
      {{"top_tariff_peek", {}, 1, "", "The node could not read the fees of its mempool\n"}, Bytes(4, 0)},
      {{"top_tariff_peek", {}, 0, "\"largest_tx_fee\": \"184467440737.09551615\"", ""}, Bytes(8, 0xFF)},
      {{"mesh_facts_peek", {}, 1, "", "error: Node is syncing, please"}, long_error},
      {{"mesh_facts_peek", {}, 1, "", "Error: Calcaulting Network Info\n"}, text("Error: Calcaulting Network Info")},
      {{"entry_tally_peek", {}, 1, "", "error: Node is syncing\n"}, text("error: Node is syncing")},
      {{"hardness_peek", {"--ignored"}, 1, "", "error: twelve!\n"}, text("error: twelve!")},
      {{"level_peek", {}, 1, "", "\\x1b[2Jgone\n"}, text("\x1b[2Jgone")},
      {{"clock_peek", {}, 0, "{\n  \"timestamp\": 1700000000,\n  \"time\": \"22:13:20 UTC\"\n}\n", ""},
       {0x00, 0xF1, 0x53, 0x65}},
      {{"chain_peek_level", {"1"}, 1, "", "{\n  \"hex\": \"2020\"\n}\n"}, text("  ")},
      {{"chain_peek_level", {"1"}, 1, "", "error: \\x07bell\n"}, text("error: \abell")},
      {{"entry_peek", {std::string(64, 'b')}, 1, "", "error: Key not found\n"}, text("error: Key not found")},
      {{"pending_peek_account", {kBob}, 0, "\"unsigned_storagekey\": {", ""}, mixed},
  };
  // Every row gets a fresh node with a single scripted answer and settings that name it, so no
  // reply is left over for the next row.
  for (const auto& [c, payload] : cases) {
    client::test::ScriptedNode node({answering(payload)}, kScriptedIp);
    const Settings at(node.endpoint());
    expect_case(c, run_tool(c.tool, c.args, at.env()));
  }

  // One bad record does not spoil the others.
  client::test::ScriptedNode node({answering(mixed)}, kScriptedIp);
  const Settings at(node.endpoint());
  const auto r = run_tool("pending_peek_account", {kBob}, at.env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto printed = base::json::parse(r.out);
  ASSERT_TRUE(printed) << r.out;
  const auto* list = printed->as_object()->find("transactions")->as_array();
  // Fatal on purpose, as the lines below index the list up to entry 3.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_TRUE((*list)[0].as_object()->contains("unsigned_transfer"));
  EXPECT_TRUE((*list)[1].as_object()->contains("unsigned_storagekey"));
  EXPECT_TRUE((*list)[2].as_object()->contains("error"));
  // 254 is 0xFE, the first byte of the last record; its four bytes are also kept as hex, so
  // undecodable data still reaches the user.
  EXPECT_EQ(*(*list)[3].as_object()->find("error")->as_string(), "Unknown transaction type: 254");
  EXPECT_EQ(*(*list)[3].as_object()->find("hex")->as_string(), "fe010203");
}

TEST_F(LookupTools, VanityNameResolvedThroughTheNodeFirst) {
  // Command 45 names Bob; command 16 then finds nothing pending.
  client::test::ScriptedNode node({answering(text(kBob)), answering({})}, kScriptedIp);
  const Settings at(node.endpoint());
  const auto r = run_tool("pending_peek_account", {"alice.vekt"}, at.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"transactions\": []\n}\n");
  // Two connections, one for the name and one for the pending list, used up the two scripted
  // answers in order. The empty second payload counts as an empty list and not as an error.
  EXPECT_EQ(node.accepted(), 2);

  client::test::ScriptedNode unknown({answering(text("error: Vanity address is not registered."))}, kScriptedIp);
  const Settings at_unknown(unknown.endpoint());
  const auto u = run_tool("pending_peek_account", {"alice.vekt"}, at_unknown.env());
  EXPECT_EQ(u.status, 1);
  EXPECT_NE(u.err.find("wallet address is not valid: "), std::string::npos) << u.err;
  EXPECT_EQ(unknown.accepted(), 1);  // no command 16
}

// With no endpoint to call, the closing line names why the list was empty.
TEST_F(LookupTools, NoEndpointNamesItsCause) {
  // The entry has no port of its own, so TESTNET_RPC_PORT has to supply it, and "abc" cannot.
  const Settings bad_port(SettingsValues{.piggyback = {"198.18.0.9"}, .testnet_rpc_port = "abc"});
  const Settings private_only(SettingsValues{.piggyback = {"10.1.2.3:9001", "127.0.0.1:9001", "192.168.0.7"}});
  const Settings none(SettingsValues{.piggyback = {}});
  auto missing = none.env();
  // The path lies in the temporary folder of `none`, where settings.ini is the one file written,
  // so the file is sure to be missing.
  missing["SETTINGS_PATH"] = (none.folder() / "absent.ini").string();
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {missing, "last failure: the settings could not be read: "},
      {bad_port.env(),
       "last failure: the Piggyback entry \"198.18.0.9\" is no node endpoint (with TESTNET_RPC_PORT \"abc\" as its port)\n"},
      {private_only.env(),
       "last failure: every Piggyback entry is a private, loopback or otherwise not public address\n"},
      {none.env(), "last failure: the settings have no Piggyback entry\n"},
  };
  for (const auto& [env, line] : cases) {
    const auto r = run_tool("level_peek", {}, env);
    EXPECT_EQ(r.status, 1) << line << "\nerr: " << r.err;
    EXPECT_NE(r.err.find(line), std::string::npos) << "err: " << r.err;
    EXPECT_TRUE(r.err.ends_with("failed to connect\n")) << r.err;
  }
}

TEST_F(LookupTools, PromptsAnsweredOnATerminal) {
  start(nullptr);
  const std::string settings_file = settings->file();
  const std::string path = tool_path("level_peek");
  const std::string wallet = wallet_path().string();
  test::PtySession tty(
      [&] {
        // The environment names the settings but neither the wallet path nor its key, which is
        // what makes the tool ask for both. The strings are locals of the child's function and
        // stay alive until execve has copied them.
        std::string env = "SETTINGS_PATH=" + settings_file;
        char* argv[] = {const_cast<char*>("level_peek"), nullptr};
        std::string asan(kChildAsanOptions);
        char* envp[] = {env.data(), const_cast<char*>("TERM=dumb"), asan.data(), nullptr};
        ::execve(path.c_str(), argv, envp);
        // Reached only when execve fails, since on success it does not return; 127 then shows up
        // in the exit status check.
        return 127;
      },
      true);
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.wait_for("Please enter the path to your wallet file: ")) << tty.output();
  // The spaces around the path check that the answer is trimmed, and \r is what the Enter key
  // sends.
  tty.send("  " + wallet + "  \r");
  ASSERT_TRUE(tty.wait_for("What is your wallet decryption key? ")) << tty.output();
  tty.send(std::string(kWalletKey) + "\r");
  EXPECT_EQ(tty.wait_exit(), 0) << tty.output();
  // The terminal turns each \n the tool writes into \r\n, so the expected text differs here from
  // the piped runs.
  EXPECT_NE(tty.output().find("{\r\n  \"height\": 2\r\n}"), std::string::npos) << tty.output();
  EXPECT_EQ(tty.output().find(kWalletKey), std::string::npos);  // the key is not echoed
  EXPECT_EQ(tty.error_output(), "");
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
