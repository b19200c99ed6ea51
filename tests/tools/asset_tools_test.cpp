// The asset and account lookup programs as child processes against the real
// request server over a chain of saved blocks (an NFT series and a transfer
// of one item, a loan against the other with a payment, a storage key with
// values, a token, a proposal with votes) with a real PostgreSQL mempool;
// against a scripted node for the reply forms the server does not send; and
// the local balance file lookup on good, short, junk and missing files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/json.hpp"
#include "mempool/fixture.hpp"
#include "rpc/asset_chain.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using namespace rpc::testing;
using base::Bytes;
using store::save_test::kToken;

const std::string kStranger = test::address_text(0x77);

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A file in a folder of its own.
class File {
 public:
  explicit File(std::string_view content, const std::string& name = "file") : path_(dir_.path() / name) {
    std::ofstream(path_, std::ios::binary) << content;
  }
  std::string path() const { return path_.string(); }

 private:
  test::TempDir dir_;
  std::filesystem::path path_;
};

// The NFT and loan chain (blocks 1-3), Alice's storage key and its values
// (blocks 4, 5) and Alice's token (block 6), served with storage services.
class AssetTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_in_namespace) << "no network namespace for the tools";
    ASSERT_FALSE(wallet_path().empty());
  }
  void start(mempool::MempoolClientSlot* slot) {
    server = std::make_unique<TestServer>(slot);
    storage = std::make_unique<StorageNode>(*server);
    Chain& c = server->chain;
    chain = std::make_unique<NftLoanChain>(c);
    storage_key = base::hex_lower(save_storage_blocks(c, kChainT0 + 60));
    auto saved = c.save(c.block({rewards(0, kChainT0 + 90), store::save_test::create_token(kAlice, 5'000, 100'000'000)},
                                kChainT0 + 90),
                        false);
    ASSERT_TRUE(saved) << saved.error();
    token_id = base::hex_lower(txid_at(c, "6:2"));
    proposal_key = base::hex_lower(save_proposal_blocks(c, kChainT0 + 120));
    server->ctx.network_nodes = &c.peers;
    server->start(kServerIp);
    settings = std::make_unique<Settings>(std::string(kServerIp) + ":" + std::to_string(server->endpoint.port()));
  }
  ToolRun run(const std::string& tool, const std::vector<std::string>& args = {}, const std::string& input = {}) {
    return run_tool(tool, args, settings->env(), input);
  }

  std::unique_ptr<TestServer> server;
  std::unique_ptr<StorageNode> storage;
  std::unique_ptr<NftLoanChain> chain;
  std::unique_ptr<Settings> settings;
  std::string storage_key;
  std::string token_id;
  std::string proposal_key;
};

TEST_F(AssetTools, EveryProgramAgainstTheRequestServer) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  start(&pm.slot);
  const std::string origin = base::hex_lower(chain->txid_at("1:2"));
  const File bob_text("  " + kBob + "\n"), bob_wallet(R"({"short_address": ")" + kBob + R"(", "vanity_address": null})");
  const File stranger(kStranger), empty(" \n"), junk("{\"short_address\": "), no_field(R"({"public_key": "ab"})");
  const File not_an_address("hello.vekt!");
  const std::string all_json = R"({"big":"1267650600228229401496703205381","level":7})";
  const std::string missing = (std::filesystem::temp_directory_path() / "no such address file").string();

  const std::vector<Case> cases = {
      // Found.
      {"funds_peek_peer", {bob_text.path()}, 0,
       "{\n      \"asset\": \"art\",\n      \"nft_series\": 1,\n      \"balance\": \"1.00000000\"\n    },", ""},
      {"funds_peek_peer", {bob_wallet.path()}, 0, "\"asset\": \"vekt\",\n      \"nft_series\": 0,", ""},
      {"coinage_roster", {}, 0, "{\n  \"tokens\": [\n    {\n      \"token\": \"TOKA\",\n      \"hash\": \"" + token_id + "\"", ""},
      {"coinage_peek", {"TOKA"}, 0,
       "\"genesis\": \"" + token_id + "\",\n  \"creator\": \"" + kAlice +
           "\",\n  \"token_count\": 0.00005,\n  \"token_spread\": \"1 addresses\",\n  \"hard_limit\": true,\n"
           "  \"issued_hashes\": [],\n  \"burned_hashes\": []\n}\n",
       ""},
      {"collectible_roster", {}, 0,
       "{\n  \"nfts\": {\n    \"" + origin + "\": [\n      {\n        \"nft_name\": \"ART\",\n        \"series\": 1,\n"
           "        \"ownership_type\": 1,\n        \"remaining_supply\": 100000000\n      },\n      {\n"
           "        \"nft_name\": \"ART\",\n        \"series\": 2,",
       ""},
      {"collectible_peek", {"ART", "1"}, 0,
       "\"series\": 1,\n  \"ipfs\": \"ipfs://" + std::string(100, 'q') + "/1.json\",\n  \"asset_name\": \"ART_1\",\n"
           "  \"genesis\": \"" + origin + "\",\n  \"creator\": \"" + kAlice + "\",\n  \"current_holder\": \"" + kBob +
           "\",\n  \"history_count\": 2,",
       ""},
      {"collectible_peek", {"ART", "+2"}, 0, "\"current_holder\": \"\",\n  \"history_count\": 1,", ""},
      {"credit_peek_digest", {chain->contract_hex}, 0,
       "\"status\": \"delinquent\",\n  \"creation_date\": \"11-14-23\",", ""},
      {"credit_peek_digest", {upper(chain->contract_hex)}, 0,
       "\"loaned_count\": 10.0,\n  \"loaned_count_atomic\": 1000000000,", ""},
      {"credit_peek_digest", {chain->contract_hex}, 0,
       "\"collateral_claimed_by\": \"\",\n  \"payments\": [\n    {\n      \"txid\": \"" + chain->payment.txid +
           "\",\n      \"amount\": 6.0,\n      \"payee\": \"" + kAlice + "\",\n      \"date\": \"11-14-23\"\n    }\n  ]\n}\n",
       ""},
      {"credit_peek_account", {" " + kAlice + " "}, 0,
       "{\n  \"address\": \"" + kAlice + "\",\n  \"contracts\": 1,\n  \"loans\": [\n    {\n      \"contract\": \"" +
           chain->contract_hex + "\",",
       ""},
      {"vault_price_peek", {storage_key, "level", kAlice}, 0,
       "{\n  \"payment_address\": \"" + storage->wallet + "\",\n  \"total_cost\": 1.1e-6,\n"
           "  \"cost_per_byte\": 1e-7,\n  \"total_bytes\": 11\n}\n",
       ""},
      {"vault_price_peek", {" " + storage_key + " ", " ALL ", kAlice}, 0,
       "\"total_bytes\": " + std::to_string(all_json.size()) + "\n}\n", ""},
      // The proposal decided by Alice's counted vote, beside Bob's uncounted
      // one; the node's numbers as it wrote them (100.0 stays 100.0).
      {"motion_peek", {upper(proposal_key)}, 0,
       "{\n  \"proposal_key\": \"" + proposal_key + "\",\n  \"proposal_document_hash\": \"" + std::string(64, 'd') +
           "\",\n  \"creator\": \"" + kAlice + "\",\n  \"created_timestamp\": " + std::to_string(kChainT0 + 115) +
           ",\n  \"state\": \"approved\",\n  \"current_vote\": {\n    \"yes\": 1,\n    \"no\": 0,\n"
           "    \"eligible_nodes\": 1,\n    \"approval_percent\": 100.0,\n    \"votes\": [\n",
       ""},
      {"motion_peek", {proposal_key}, 0,
       "\"address\": \"" + kBob + "\",\n        \"vote\": \"no\",\n        \"counted\": false\n      }\n    ]\n  },\n"
           "  \"final_vote\": {\n    \"yes\": 1,\n    \"no\": 0,\n    \"eligible_nodes\": 1,\n"
           "    \"approval_percent\": 100.0,\n    \"finalized_block\": 8\n  },\n  \"implementations\": []\n}\n",
       ""},
      // Not found: an empty list is a result; the node's refusal is an error.
      {"funds_peek_peer", {stranger.path()}, 0, "{\n  \"balances\": []\n}\n", ""},
      {"credit_peek_account", {kStranger}, 0, "\"contracts\": 0,\n  \"loans\": []\n}\n", ""},
      {"coinage_peek", {"NOPE"}, 1, "", "error: Token not found\n"},
      {"collectible_peek", {"ART", "3"}, 1, "", "error: NFT not found\n"},
      {"credit_peek_digest", {std::string(64, 'a')}, 1, "", "error: Contract not found\n"},
      {"credit_peek_digest", {origin}, 1, "", "error: Requested hash is not a loan contract\n"},
      {"motion_peek", {std::string(64, 'a')}, 1, "", "{\n  \"error\": \"Proposal key was not found.\"\n}\n"},
      {"vault_price_peek", {std::string(64, '1'), "all", kAlice}, 1, "",
       "{\n  \"error\": \"Storage key does not exist.\"\n}\n"},
      // Local input refused before any prompt or node.
      {"funds_peek_peer", {missing}, 2, "", "Failed to read address file: No such file or directory\n"},
      {"funds_peek_peer", {empty.path()}, 2, "", "Address file is empty\n"},
      {"funds_peek_peer", {junk.path()}, 2, "", "Failed to parse wallet JSON: "},
      {"funds_peek_peer", {no_field.path()}, 2, "", "Wallet JSON does not contain a usable address field\n"},
      {"funds_peek_peer", {not_an_address.path()}, 2, "", "wallet address is not valid: Invalid wallet address.\n"},
      {"funds_peek_peer", {}, 2, "", "Input cancelled\n"},  // standard input has ended
      {"funds_peek_peer", {"a", "b"}, 2, "Usage: ./funds_peek_peer <address_file>\n", ""},
      {"coinage_peek", {" "}, 2, "", "Token name cannot be empty\n"},
      {"coinage_peek", {"SIXTEEN_LETTERS_"}, 2, "", "Token name must be 15 bytes or less\n"},
      {"coinage_peek", {}, 2, "Usage: ./coinage_peek <token_name>\n", ""},
      {"coinage_roster", {"--config", "x"}, 2, "Usage: ./coinage_roster\n", ""},
      {"collectible_roster", {"x"}, 2, "Usage: ./collectible_roster\n", ""},
      {"collectible_peek", {"ART", "-1"}, 2, "", "Invalid NFT series\n"},
      {"collectible_peek", {"ART", "4294967296"}, 2, "", "Invalid NFT series\n"},
      {"collectible_peek", {"A|B", "1"}, 2, "", "NFT name cannot contain |\n"},
      {"collectible_peek", {"ART"}, 2, "Usage: ./collectible_peek <nft_name> <item_number>\nUse item_number 0", ""},
      {"credit_peek_digest", {" " + chain->contract_hex}, 2, "", "Invalid contract hash: "},
      {"credit_peek_digest", {chain->contract_hex.substr(2)}, 2, "", "Contract hash must decode to 32 bytes\n"},
      {"credit_peek_account", {kAlice.substr(0, 40) + ".Vekt"}, 2, "", "wallet address is not valid: Invalid wallet address.\n"},
      {"credit_peek_account", {}, 2, "Usage: ./credit_peek_account <wallet_address>\n", ""},
      {"vault_price_peek", {storage_key.substr(1), "all", kAlice}, 2, "", "Invalid storage key hash: Odd number of digits\n"},
      {"vault_price_peek", {"0g" + storage_key.substr(2), "all", kAlice}, 2, "",
       "Invalid storage key hash: Invalid character 'g' at position 1\n"},
      {"vault_price_peek", {storage_key.substr(2), "all", kAlice}, 2, "", "Storage key hash must decode to 32 bytes.\n"},
      {"vault_price_peek", {storage_key, "  ", kAlice}, 2, "", "Data key cannot be empty. Use all to price every key.\n"},
      {"vault_price_peek", {storage_key, std::string(51, 'k'), kAlice}, 2, "", "Data key must be 50 bytes or less.\n"},
      {"vault_price_peek", {storage_key, "a|b", kAlice}, 2, "", "Data key cannot contain |.\n"},
      {"vault_price_peek", {storage_key, "all", "nobody"}, 2, "",
       "Wallet address must be a valid short, long, or vanity address.\n"},
      {"vault_price_peek", {storage_key, "all"}, 2, "Usage: ./vault_price_peek <storage_key_hash>", ""},
      {"vault_peek", {storage_key, "", kAlice}, 2, "", "Data key cannot be empty. Use all to lookup every key.\n"},
      {"motion_peek", {std::string(63, 'a')}, 2, "", "Proposal key must be 64 hexadecimal characters.\n"},
      {"motion_peek", {std::string(63, 'a') + "g"}, 2, "", "Proposal key must be 64 hexadecimal characters.\n"},
      {"motion_peek", {"a", "b"}, 2, "Usage: ./motion_peek <proposal_key>\n", ""},
  };
  for (const auto& c : cases) expect_case(c, run(c.tool, c.args));
}

TEST_F(AssetTools, PaidStorageLookupPaysEachTimeAndCancelsWithoutPaying) {
  TW_REQUIRE_POSTGRES(pg);
  mempool::testing::PreparedMempool pm(pg);
  start(&pm.slot);
  const std::string level = R"({"level":7})";
  const std::uint64_t cost = 10 * level.size();
  const std::string price = "{\n  \"payment_address\": \"" + storage->wallet + "\",\n  \"lookup_cost\": 1.1e-6,\n"
                            "  \"txfee\": 2e-8,\n  \"total_cost\": 1.12e-6,\n  \"cost_per_byte\": 1e-7,\n"
                            "  \"total_bytes\": 11\n}\n";
  // The fee is 1 percent rounded up: 110 units pay 2.
  const std::string spend = "This lookup will spend 0.00000112 VEKT total: 0.00000110 lookup payment + 0.00000002 transfer fee.\n";
  const std::string question = "Continue with paid storage lookup? (yes/no): ";

  // Confirmed (after one answer that is neither): priced, paid, answered.
  auto r = run("vault_peek", {storage_key, " level ", kAlice}, "ok\n Y \n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, price + spend + question + "Invalid input, please enter 'yes' or 'no'\n" + question +
                       "{\n  \"level\": 7\n}\n");
  ASSERT_EQ(storage->submitter.submitted.size(), 1u);
  auto paid = chain::decode_transaction(storage->submitter.submitted[0][0],
                                        base::ByteView(storage->submitter.submitted[0]).subspan(1));
  ASSERT_TRUE(paid) << paid.error();
  const auto& transfer = std::get<chain::TransferTransaction>(*paid);
  EXPECT_EQ(transfer.value, cost);
  EXPECT_EQ(transfer.txfee, 2u);
  EXPECT_EQ(transfer.receiver, storage->wallet);
  EXPECT_EQ(transfer.coin, kVekt);

  // A second lookup pays again, with a payment of its own.
  r = run("vault_peek", {storage_key, "level", kAlice}, "yes\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("{\n  \"level\": 7\n}\n")) << r.out;
  ASSERT_EQ(storage->submitter.submitted.size(), 2u);
  EXPECT_NE(storage->submitter.submitted[1], storage->submitter.submitted[0]);

  // No, or the end of the input: cancelled, nothing paid.
  for (const std::string input : {"no\n", ""}) {
    r = run("vault_peek", {storage_key, "level", kAlice}, input);
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_TRUE(r.out.starts_with(price + spend + question)) << r.out;
    EXPECT_TRUE(r.out.ends_with("Storage lookup cancelled.\n")) << r.out;
  }
  EXPECT_EQ(storage->submitter.submitted.size(), 2u);

  // The node refuses the payment: the refusal is the run's error.
  storage->submitter.answer = "successful_broadcast: false insufficient_balance";
  r = run("vault_peek", {storage_key, "level", kAlice}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"error\": \"Storage lookup payment was not accepted: successful_broadcast: false"),
            std::string::npos)
      << r.err;
}

// A node that records the request frame (command byte, id, arguments) and
// answers with `payload`.
client::test::Script recording(Bytes payload, std::shared_ptr<Bytes> request) {
  return [payload, request](client::test::Peer& p) {
    if (!p.read_exact(protocol::kPeerHelloSize)) return;
    p.write(client::test::Peer::answer(protocol::kClientVerdict, client::test::rule_key(1)));
    Bytes head;
    if (!p.read_exact(4, &head)) return;
    std::size_t args = 0;
    for (auto kind : protocol::command_layout(head[0])->args) args += protocol::arg_size(kind).value_or(0);
    if (head[0] == 53) args += 750;  // the payment transfer
    Bytes rest;
    if (args > 0 && !p.read_exact(args, &rest)) return;
    *request = head;
    request->insert(request->end(), rest.begin(), rest.end());
    p.write(protocol::encode_reply_frame({head[1], head[2], head[3]}, payload));
  };
}

Bytes le32(std::uint32_t v) { return rpc::testing::le32(v); }
Bytes le64(std::uint64_t v) { return rpc::testing::le64(v); }
Bytes padded(std::string_view s, std::size_t n, std::uint8_t pad = ' ') {
  Bytes b(s.begin(), s.end());
  b.resize(n, pad);
  return b;
}
Bytes address_bytes(const std::string& text) {
  const auto a = chain::parse_short_address(text);
  return Bytes(a->begin(), a->end());
}

TEST_F(AssetTools, ReplyFormsCheckedBeforeDecoding) {
  const Bytes alice = address_bytes(kAlice), bob = address_bytes(kBob);
  Bytes network3 = alice;
  network3[21] = 3;
  // A token record's head up to its first count.
  auto token = [&](std::uint32_t issued) {
    return cat({padded("ABC", 15, 0), Bytes(32, 0xAB), alice, le64(UINT64_MAX), le32(1), Bytes{2}, le32(issued)});
  };
  const Bytes token_head = token(0);
  const Bytes nft_head = cat({padded("ART", 15), le32(3), Bytes(32, 0xCD), alice, padded("X", 100), Bytes(22, 0), le32(9)});
  const Bytes loan_issued = cat({Bytes(32, 0xEE), le32(5), Bytes{7, 7}, bob, Bytes(22, 0), padded("ABC", 15), le32(0),
                                 le64(150'000'000)});
  auto nft_item = [](std::uint8_t key, std::string_view name) {
    return cat({Bytes(32, key), padded(name, 15), le32(4'294'967'295u), Bytes{255}, le64(100'000'000)});
  };
  const std::string view = R"({"proposal_document_hash": "ab", "created_timestamp": 18446744073709551616,)"
                           R"( "implementations": [{"yes": 1.50, "weight": 1e400}]})";
  const std::string a = base::hex_lower(Bytes(32, 0xAA)), b = base::hex_lower(Bytes(32, 0xBB));

  const std::vector<std::pair<Case, Bytes>> cases = {
      {{"funds_peek_peer", {}, 0, "\"asset\": \"\",\n      \"nft_series\": 0,\n      \"balance\": \"0.00000000\"", ""},
       Bytes(27, 0)},
      {{"funds_peek_peer", {}, 0, "\"asset\": \"  ABC\",\n      \"nft_series\": 7,\n      \"balance\": \"184467440737.09551615\"", ""},
       cat({padded("  ABC", 15), le32(7), le64(UINT64_MAX)})},
      {{"funds_peek_peer", {}, 1, "", "error: Wallet registry is not available\n"},
       text("error: Wallet registry is not available")},
      {{"funds_peek_peer", {}, 1, "", "error: twenty-seven bytes!!\n"}, text("error: twenty-seven bytes!!")},
      {{"coinage_peek", {"ABC"}, 0,
        "\"token_name\": \"ABC\",\n  \"genesis\": \"" + base::hex_lower(Bytes(32, 0xAB)) + "\",\n  \"creator\": \"" + kAlice +
            "\",\n  \"token_count\": 184467440737.09551615,\n  \"token_spread\": \"1 addresses\",\n  \"hard_limit\": false,",
        ""},
       cat({token_head, le32(0)})},
      {{"coinage_peek", {"ABC"}, 0, "\"issued_hashes\": [\n    \"" + a + "\"\n  ],\n  \"burned_hashes\": [\n    \"" + b + "\"\n  ]", ""},
       cat({token(1), Bytes(32, 0xAA), le32(1), Bytes(32, 0xBB)})},
      {{"coinage_peek", {"ABC"}, 1, "", ""}, cat({token(2), Bytes(32, 0xAA), le32(0)})},  // the list runs past the end
      {{"coinage_peek", {"ABC"}, 1, "", ""}, cat({token_head, le32(0), Bytes{1}})},  // one byte too many
      {{"coinage_peek", {"ABC"}, 1, "", ""}, cat({padded("ABC", 15), Bytes(32, 0xAB), network3, le64(1), le32(1), Bytes{1}, le32(0), le32(0)})},
      {{"coinage_peek", {"ABC"}, 1, "", ""}, token_head},  // no second count
      {{"coinage_roster", {}, 0, "{\n  \"tokens\": []\n}\n", ""}, {}},
      {{"coinage_roster", {}, 0, "{\n  \"tokens\": []\n}\n", ""}, cat({padded("", 15), text(a)})},
      {{"coinage_roster", {}, 0, "\"token\": \"ABC\",\n      \"hash\": \"" + std::string(64, 'z') + "\"", ""},
       cat({padded("ABC", 15, 0), text(std::string(64, 'z'))})},
      {{"coinage_roster", {}, 1, "", ""}, cat({padded("ABC", 15), text(a), Bytes{'!'}})},
      {{"collectible_roster", {}, 0, "{\n  \"nfts\": {}\n}\n", ""}, {}},
      {{"collectible_roster", {}, 0,
        "\"" + a + "\": [\n      {\n        \"nft_name\": \"ONE\",\n        \"series\": 4294967295,\n"
            "        \"ownership_type\": 255,\n        \"remaining_supply\": 100000000\n      },\n      {\n"
            "        \"nft_name\": \"THREE\",",
        ""},
       cat({nft_item(0xAA, "ONE"), nft_item(0xBB, "TWO"), nft_item(0xAA, "THREE")})},
      {{"collectible_roster", {}, 1, "", ""}, cat({nft_item(0xAA, "ONE"), Bytes{'x'}})},
      {{"collectible_peek", {"ART", "3"}, 0,
        "\"ipfs\": \"ipfs://X/3.json\",\n  \"asset_name\": \"ART_3\",\n  \"genesis\": \"" + base::hex_lower(Bytes(32, 0xCD)) +
            "\",\n  \"creator\": \"" + kAlice + "\",\n  \"current_holder\": \"\",\n  \"history_count\": 9,\n"
            "  \"history\": [\n    {\n      \"txid\": \"" + base::hex_lower(Bytes(32, 0xEE)) + "\",\n      \"block\": 5,\n"
            "      \"txtype\": 7,\n      \"action\": \"loan_issued\",\n      \"from\": \"" + kBob + "\",\n"
            "      \"received_asset\": \"ABC\",\n      \"received_value\": 1.5\n    }\n  ]\n}\n",
        ""},
       cat({nft_head, loan_issued, Bytes(50, 1)})},
      {{"collectible_peek", {"ART", "3"}, 1, "", "error: NFT not found\n"}, text("error: NFT not found")},
      {{"credit_peek_digest", {a}, 1, "", "{\n  \"hex\": \"0a\"\n}\n"}, Bytes{0x0A}},
      {{"credit_peek_digest", {a}, 0,
        "{\n  \"contract\": \"ab12\",\n  \"payment_99999999999_txid\": \"aa\",\n  \"payments\": [\n    {\n"
            "      \"amount\": 5e-6\n    }\n  ]\n}\n",
        ""},
       text("contract=ab12\r\npayment_99999999999_txid=aa\npayment_1_amount=0.00000500\n")},
      {{"vault_price_peek", {a, "all", kAlice}, 1, "", ""}, cat({le32(1), le64(1), le64(1), network3})},
      {{"vault_price_peek", {a, "all", kAlice}, 0, "\"total_cost\": 184467440737.09551615,", ""},
       cat({le32(1), le64(1), le64(UINT64_MAX), alice})},
      {{"motion_peek", {" " + upper(a) + " "}, 0,
        "{\n  \"proposal_document_hash\": \"ab\",\n  \"created_timestamp\": 18446744073709551616,\n"
            "  \"implementations\": [\n    {\n      \"yes\": 1.50,\n      \"weight\": 1e400\n    }\n  ]\n}\n",
        ""},
       text(view)},
      {{"motion_peek", {a}, 1, "", "{\n  \"error\": \"Proposal key was not found.\"\n}\n"},
       text(R"({"error":"Proposal key was not found."})")},
      {{"motion_peek", {a}, 1, "", "{\"a\": 1} trailing\n"}, text("{\"a\": 1} trailing")},
  };
  const File bob_file(kBob);
  for (const auto& [c, payload] : cases) {
    client::test::ScriptedNode node({answering(payload)}, kScriptedIp);
    const Settings at(node.endpoint());
    std::vector<std::string> args = c.args;
    if (c.tool == "funds_peek_peer") args = {bob_file.path()};
    expect_case(c, run_tool(c.tool, args, at.env()));
  }
}

TEST_F(AssetTools, VanityNamesResolvedThroughTheNodeFirst) {
  const std::string a = base::hex_lower(Bytes(32, 0xAA));
  const Bytes cost = cat({le32(11), le64(10), le64(110), address_bytes(kAlice)});
  const std::string loans = "address=" + kBob + "\ncontracts=0\n";
  struct VanityCase {
    std::string tool;
    std::vector<std::string> args;
    Bytes reply;
    std::size_t owner_at;  // where the owner's address stands in the request frame
  };
  const std::vector<VanityCase> cases = {
      {"credit_peek_account", {"alicealicealicealice.vekt"}, text(loans), 4},
      {"vault_price_peek", {a, "all", "alicealicealicealice.VEKT"}, cost, 4 + 32 + 50},
  };
  for (const auto& c : cases) {
    auto vanity_request = std::make_shared<Bytes>(), request = std::make_shared<Bytes>();
    // Command 45 names Bob; the lookup then asks about Bob.
    client::test::ScriptedNode node({recording(text(kBob), vanity_request), recording(c.reply, request)}, kScriptedIp);
    const Settings at(node.endpoint());
    const auto r = run_tool(c.tool, c.args, at.env());
    EXPECT_EQ(r.status, 0) << c.tool << r.err;
    ASSERT_GE(vanity_request->size(), 4u + 22) << c.tool;
    EXPECT_EQ((*vanity_request)[0], 45);
    EXPECT_EQ(std::string(vanity_request->begin() + 4, vanity_request->begin() + 24), "alicealicealicealice");
    ASSERT_GE(request->size(), c.owner_at + 22) << c.tool;
    EXPECT_EQ(Bytes(request->begin() + c.owner_at, request->begin() + c.owner_at + 22), address_bytes(kBob)) << c.tool;
  }

  // An unknown name: no lookup is sent.
  client::test::ScriptedNode unknown({answering({})}, kScriptedIp);
  const Settings at(unknown.endpoint());
  const auto r = run_tool("credit_peek_account", {"alicealicealicealice.vekt"}, at.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wallet address is not valid: Vanity address is not registered.\n");
  EXPECT_EQ(unknown.accepted(), 1);
}

TEST_F(AssetTools, LocalBalanceFiles) {
  const File good(std::string("\x39\x30\0\0\0\0\0\0\xff\xff\xff\xff", 12)), largest(std::string(8, '\xff'));
  const File short_file(std::string(7, '\0')), empty("");
  const std::string missing = (std::filesystem::temp_directory_path() / "no such balance file").string();
  const test::TempDir fifo_dir;
  const std::string fifo = (fifo_dir / "balance.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int silent_writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // holds the FIFO open and writes nothing
  const std::vector<Case> cases = {
      {"funds_peek_home", {good.path()}, 0, "{\n  \"balance\": \"0.00012345\"\n}\n", ""},
      {"funds_peek_home", {largest.path()}, 0, "{\n  \"balance\": \"184467440737.09551615\"\n}\n", ""},
      // Regular files only: a device or a FIFO (its writer silent) is refused unread.
      {"funds_peek_home", {"/dev/zero"}, 1, "", "Error reading file: /dev/zero is a device, not a balance file\n"},
      {"funds_peek_home", {"/dev/urandom"}, 1, "", "Error reading file: /dev/urandom is a device, not a balance file\n"},
      {"funds_peek_home", {fifo}, 1, "", "Error reading file: " + fifo + " is a FIFO, not a balance file\n"},
      {"funds_peek_home", {short_file.path()}, 1, "", "Error: File should have at least 8 bytes of data\n"},
      {"funds_peek_home", {empty.path()}, 1, "", "Error: File should have at least 8 bytes of data\n"},
      {"funds_peek_home", {missing}, 1, "", "Error reading file: No such file or directory\n"},
      {"funds_peek_home", {std::filesystem::temp_directory_path().string()}, 1, "", "Error reading file: Is a directory\n"},
      {"funds_peek_home", {"a", "b"}, 2, "", "Usage: ./funds_peek_home <path/to/file.bal>\n"},
  };
  for (const auto& c : cases) expect_case(c, run_tool(c.tool, c.args, {}));
  ::close(silent_writer);

  // Asked for: the answer trimmed; the home folder in front of "~/".
  auto r = run_tool("funds_peek_home", {}, {}, "  " + largest.path() + "  \n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Please enter the path to the balance file: {\n  \"balance\": \"184467440737.09551615\"\n}\n");
  const std::filesystem::path home = std::filesystem::path(good.path()).parent_path();
  r = run_tool("funds_peek_home", {"~/file"}, {{"HOME", home.string()}});
  EXPECT_EQ(r.out, "{\n  \"balance\": \"0.00012345\"\n}\n") << r.err;
  r = run_tool("funds_peek_home", {}, {});
  EXPECT_EQ(r.status, 2);  // no answer: input, as in funds_peek_peer
  EXPECT_EQ(r.err, "Input cancelled\n");
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
