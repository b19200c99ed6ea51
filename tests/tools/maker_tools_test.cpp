// The maker programs on a pseudo-terminal: for each, a table of answers (typed
// or given as arguments) and the file they give (members in order, the hash
// recomputed through the kind's own serializer, the signature checked with
// the wallet's key, the file read back by the broadcast's transaction
// builder), and the refusals with their texts, streams and exit statuses. A
// vanity name is resolved by a scripted node and confirmed before signing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/delete_key.hpp"
#include "chain/keys.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/storage_kinds.hpp"
#include "client/scripted_node.hpp"
#include "client/tool_wallet.hpp"
#include "client/transaction_builder.hpp"
#include "protocol/hello.hpp"
#include "support/chain_fixtures.hpp"
#include "tools/maker_process.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using base::json::Object;
using base::json::Value;
using test::Exchange;

// The two wallet questions are kept whole here because with_wallet() puts them into nearly all
// typed scripts. Other scripts often give only the tail of a prompt, such as "transfer: ", so a
// change of wording in a maker must be followed here and in those tails.
const std::string kPathPrompt = "Please enter the path to your wallet file: ";
const std::string kKeyPrompt = "What is your wallet decryption key? ";

// The cast to unsigned char comes first because std::toupper is undefined for negative values,
// which a plain char may hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
// Fills with spaces on the right, the form in which the makers write names: padded("VEKT", 15) is
// the four letters and 11 spaces. A text longer than the width would be cut, so callers pass a
// width at least as long as the text.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}
// Whole seconds in 32 bits, the width of the timestamp fields, so that the result compares
// directly with what a maker writes.
std::uint32_t now() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The other party in these tests: receiver, swap partner or borrower. It must differ from the test
// wallet's own address, because a payment to oneself is refused.
const std::string kOther = test::address_text(9);
// 64 hex digits in upper case on purpose: the storage tests pass it in this form and expect the
// lower-case form in the file.
const std::string kHash = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// The typed wallet answers, with the path of the test wallet.
std::vector<Exchange> with_wallet(std::vector<Exchange> before, const std::vector<Exchange>& after = {}) {
  // The script is an ordered dialogue, so the place of the wallet questions matters: answers in
  // `before` are asked for ahead of the path and the key, those in `after` once the wallet has
  // been given. A maker that asked for the wallet earlier or later would not follow the script.
  before.push_back({kPathPrompt, wallet_path().string()});
  before.push_back({kKeyPrompt, kWalletKey});
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// One run of a maker and what it must give. The empty initializers let a case name only the fields
// it needs. An empty `out` or `err` is found in any text, so leaving one out means that stream is
// not compared.
struct MakerCase {
  std::string name{};
  std::vector<std::string> args{};
  std::vector<Exchange> script{};
  std::map<std::string, std::string> env{};
  // Zero also selects the checks on the written file; any other status demands that no file was
  // left behind.
  int status = 0;
  std::string out{};  // within the terminal output
  std::string err{};  // within standard error
  // Only the members that matter to the case; the full list of names is compared through
  // Kind::member_order. If this list is non-empty and has no "timestamp", check() holds the file's
  // time against the clock.
  std::vector<std::pair<std::string, Value>> members{};  // expected members of the file
};

// What a maker's file must satisfy beyond its members.
struct Kind {
  // Compared as a whole list, so a missing, an extra or a moved member fails alike.
  std::vector<std::string> member_order{};  // every member of the file, in order
  // Swaps and loans are signed by two parties and the maker adds only the first signature, so
  // their kinds name "signature1" here.
  std::string signature_member = "signature";
  // Gets the parsed file, copies its members into the chain's own transaction type and hashes
  // that. A member written with a wrong value therefore gives a hash that differs from the one in
  // the file. It runs only for cases that end with status 0.
  std::function<std::string(const Object&)> rehash{};  // the kind's own hash of the file's record
  // Empty means the builder must accept the file as it is. An offer that still lacks the second
  // party's signature sets the exact refusal instead.
  std::string builder_refusal{};  // the broadcast builder's text for a file from the maker, if any
};

// Runs tables of cases against one maker. SetUp() writes a settings file, node() may replace it
// with one for another endpoint, and check() hands the current one to each run, so node() has to
// be called before the check() it is meant for.
class MakerTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so no maker is started outside
    // the network namespace.
    ASSERT_TRUE(g_in_namespace) << "no network namespace for the tools";
    ASSERT_FALSE(wallet().short_address.empty());
    // The endpoint for tests that need no answer from a node. A test with a scripted node calls
    // node() again with its own endpoint.
    node("198.18.0.1:9");
  }
  void node(const std::string& endpoint) { settings_ = test::write_tool_settings(settings_dir_.path(), endpoint); }

  // Plays the cases in order, one process each. The exit status, both streams and the prompts are
  // compared for all of them; a case with status 0 goes on to the file, first its text and
  // members, then its hash and signature, and last the broadcast's builder.
  void check(const std::string& tool, const Kind& kind, const std::vector<MakerCase>& cases) {
    for (const auto& c : cases) {
      // A copy, since the case is const. SETTINGS_PATH is set after the case's own variables, so
      // the fixture's settings win over anything a case might give.
      std::map<std::string, std::string> env = c.env;
      env["SETTINGS_PATH"] = settings_.string();
      // The clock is read on both sides of the run, which gives the window in which a timestamp
      // taken by the maker must lie.
      const std::uint32_t before = now();
      const MakerOutcome r = run_maker(tool, c.args, env, c.script);
      const std::uint32_t after = now();
      const std::string what = tool + ": " + c.name;
      // A missed prompt means the dialogue left the script. This does not stop the case, so the
      // status and output that explain it are reported too.
      EXPECT_FALSE(r.missed_prompt) << what << ": no prompt " << r.missed_prompt.value_or("") << "\n" << r.out;
      EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << "\nerr: " << r.err;
      EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << r.out;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\nerr: " << r.err;
      // Looked for in refusals as well, so a run that breaks down cannot pass just because its
      // status and text happen to match.
      EXPECT_EQ(r.err.find("panicked"), std::string::npos) << what << "\nerr: " << r.err;
      // A refusal must leave nothing on disk, and with no file there is nothing more to compare
      // for this case.
      if (c.status != 0) {
        EXPECT_TRUE(r.files.empty()) << what;
        continue;
      }
      // Fatal, because the checks below use files[0]. It returns from check(), so the remaining
      // cases of this table are not run either.
      ASSERT_EQ(r.files.size(), 1u) << what;
      // The file has no newline at its end, while the terminal output must close with the same
      // text and one newline. The two checks together show that the user sees exactly what was
      // saved.
      EXPECT_FALSE(r.file_text.ends_with("\n")) << what;
      EXPECT_TRUE(r.out.ends_with(r.file_text + "\n")) << what;
      std::vector<std::string> names;
      for (const auto& [name, value] : r.file) names.push_back(name);
      EXPECT_EQ(names, kind.member_order) << what;
      for (const auto& [name, value] : c.members) {
        const Value* got = r.file.find(name);
        // Fatal for the same reason as the file count: the next line dereferences the pointer.
        ASSERT_NE(got, nullptr) << what << ": " << name;
        EXPECT_EQ(*got, value) << what << ": " << name << " is " << base::json::to_compact(*got);
      }
      // Skipped when the case expects a timestamp of its own, as a loan does: its timestamp is the
      // start date the user typed, not the time of the run.
      if (const Value* stamp = r.file.find("timestamp"); stamp && !c.members.empty() &&
                                                          std::none_of(c.members.begin(), c.members.end(),
                                                                       [](const auto& m) { return m.first == "timestamp"; })) {
        EXPECT_GE(*stamp->as_u64(), before) << what;
        EXPECT_LE(*stamp->as_u64(), after) << what;
      }
      // The hash ties the file together: it is the file's name without ".json", it must equal the
      // one recomputed from the members, and it is the text the signature covers.
      const std::string hash = *r.file.find("hash")->as_string();
      EXPECT_EQ(r.files[0].filename().string(), hash + ".json") << what;
      EXPECT_EQ(kind.rehash(r.file), hash) << what;
      // Checked with the test wallet's public key, so a signature by any other key fails even when
      // the hash is right.
      EXPECT_TRUE(chain::verify_signature_hex(hash, *r.file.find(kind.signature_member)->as_string(),
                                              wallet().public_key))
          << what;
      // Gives the finished file to the builder that the broadcast uses, so a maker and the reader
      // of its files cannot drift apart unnoticed.
      const auto built = client::create_transaction_from_json(Value(r.file));
      if (kind.builder_refusal.empty()) {
        EXPECT_TRUE(built) << what << ": " << (built ? "" : built.error());
      } else {
        // Equal only if the builder failed with exactly this text; a file it accepts fails here
        // too.
        EXPECT_EQ(built, std::unexpected(kind.builder_refusal)) << what;
      }
    }
  }

  // Holds the settings for one test, and also serves as a directory in which a wallet path surely
  // leads to nothing.
  test::TempDir settings_dir_;
  // The path returned by the latest node() call, read by check() for each run.
  std::filesystem::path settings_;
};

// Both helpers dereference without a test, so the member must be there and of the right type. They
// suit the rehash functions, which run only on files from successful runs.
std::uint64_t u64(const Object& o, std::string_view name) { return *o.find(name)->as_u64(); }
std::string text(const Object& o, std::string_view name) { return *o.find(name)->as_string(); }

// Used by both payment tests. It names no builder refusal, because a transfer needs only the
// sender's signature and its file must be ready for broadcast.
const Kind kTransfer{{"txtype", "timestamp", "value", "coin", "nft_series", "sender", "receiver", "txfee", "hash",
                      "signature"},
                     "signature",
                     [](const Object& o) {
                       // The file's txtype is not copied into the record, so the recomputed hash
                       // does not depend on what the file says there; the expected members of a
                       // case pin it instead.
                       chain::UnsignedTransferTransaction tx;
                       tx.time = static_cast<std::uint32_t>(u64(o, "timestamp"));
                       tx.value = u64(o, "value");
                       tx.coin = text(o, "coin");
                       tx.nft_series = static_cast<std::uint32_t>(u64(o, "nft_series"));
                       tx.sender = text(o, "sender");
                       tx.receiver = text(o, "receiver");
                       tx.txfee = u64(o, "txfee");
                       return chain::transfer_tx_hash(tx);
                     }};

TEST_F(MakerTools, PaymentMaker) {
  // Coin names fill 15 characters. The base coin is written in upper case whatever the user types,
  // other tokens in lower case.
  const std::string vekt = padded("VEKT", 15);
  const std::string own = wallet().short_address;
  // With the path and the key in the environment the maker asks neither wallet question, so cases
  // with all five arguments need no script.
  const std::map<std::string, std::string> env = {{"TARNWICKFELL_WALLET_PATH", wallet_path().string()},
                                                   {"TARNWICKFELL_WALLET_KEY", kWalletKey}};
  // The two questions that come before the wallet. The fee question is not among them because its
  // text depends on the asset: 1% of the amount for the base coin, a fixed minimum for tokens.
  const auto typed = [](std::string coin, std::string amount) {
    return std::vector<Exchange>{{"Please enter the coin or token you wish to transfer: ", coin},
                                 {"Please enter the amount of coins or tokens to send: (eg. 23.4): ", amount}};
  };
  // Amounts have 8 decimals, so "23.4" becomes 2,340,000,000 units and "0.0001" becomes 10,000;
  // "0.999999999" has nine places and is refused, not rounded. " US Dc" loses its spaces and
  // becomes "usdc", and "+7" is read as series 7. The own address is refused in upper case too, so
  // the comparison is made on the canonical form. Bad input ends with status 2, a bad address or
  // wallet with status 1.
  check("payment_maker", kTransfer,
        {
            {.name = "every answer typed; the receiver written in its canonical form",
             .script = with_wallet(typed("vekt", "23.4"),
                                   {{"Please enter the receiver wallet address: ", upper(kOther)},
                                    {"Please enter the amount for the fee: (eg. 1.09, minimum fee 1% of transaction): ", "0"},
                                    {"Please enter the NFT series number to transfer, or 0 for coins/tokens/1of1 NFTs: ", "0"}}),
             .members = {{"txtype", 2}, {"value", 2'340'000'000}, {"coin", vekt}, {"nft_series", 0},
                         {"sender", own}, {"receiver", kOther}, {"txfee", 0}}},
            {.name = "five arguments and the environment; a token of one series item",
             .args = {" US Dc", "1", kOther, "0.0001", "+7"},
             .env = env,
             .members = {{"value", 100'000'000}, {"coin", padded("usdc", 15)}, {"nft_series", 7}, {"txfee", 10'000}}},
            {.name = "the token fee question", 
             .args = {},
             .script = with_wallet(typed("usdc", "2"),
                                   {{"Please enter the receiver wallet address: ", kOther},
                                    {"Please enter the amount for the fee: (eg. 0.0001, minimum fee 1.00000000 for tokens/NFTs): ", "1"},
                                    {"NFTs: ", "0"}}),
             .members = {{"value", 200'000'000}, {"txfee", 100'000'000}}},
            {.name = "three arguments", .args = {"vekt", "1", kOther}, .status = 2,
             .out = "Usage: ./payment_maker <coin> <value> <receiver> <txfee> <nft_series>\n"},
            {.name = "a two-letter asset", .script = {{"transfer: ", "ab"}}, .status = 2,
             .out = "Transfer asset must be the base coin or normalize to 3-15 alphanumeric characters.\n"},
            {.name = "a bare name as receiver", .args = {"vekt", "1", "alice", "1", "0"}, .env = env, .status = 1,
             .out = "receiver wallet is not valid: Invalid wallet address.\nreceiver diagnostics: raw_chars=5 "
                    "raw_bytes=5 trimmed_chars=5 trimmed_bytes=5 dot_count=0 suffix=<missing> payload_chars=0 "
                    "payload_bytes=0 payload_hex=false payload_ascii=true raw_ascii=true raw_control_chars=false\n"
                    "receiver escaped raw: alice\nreceiver escaped trimmed: alice\n"},
            {.name = "the own address in upper case", .args = {"vekt", "1", upper(own), "1", "0"}, .env = env,
             .status = 2, .out = "You cannot send funds to yourself\n"},
            {.name = "a series item of 1.5", .args = {"vekt", "1.5", kOther, "1", "3"}, .env = env, .status = 2,
             .out = "Series NFT transfers must have a value of exactly 1.0\n"},
            {.name = "an amount finer than a unit", .args = {"vekt", "0.999999999", kOther, "1", "3"}, .env = env,
             .status = 2, .err = "Please enter a valid amount.: more than 8 decimal places"},
            {.name = "a fee that is no number", .args = {"vekt", "1", kOther, "abc", "0"}, .env = env, .status = 2,
             .err = "Please enter a valid fee.: not a decimal number"},
            {.name = "a negative series", .args = {"vekt", "1", kOther, "1", "-1"}, .env = env, .status = 2,
             .err = "Please enter a valid NFT series number."},
            {.name = "no wallet at the path", .args = {"vekt", "1", kOther, "1", "0"},
             .env = {{"TARNWICKFELL_WALLET_PATH", (settings_dir_ / "none.wallet").string()},
                     {"TARNWICKFELL_WALLET_KEY", kWalletKey}},
             .status = 1, .err = "Wallet decryption failed: Wallet path did not exist\n"},
        });
  // Pointing a maker at a missing wallet must fail without creating one there.
  EXPECT_FALSE(std::filesystem::exists(settings_dir_ / "none.wallet"));
}

// A node that answers the vanity lookup (command 45) with `owner`.
client::test::Script owner_is(std::string owner) {
  // The owner is captured by value because the script runs later, when this function's argument is
  // gone. The order follows the connection: hello, verdict, lookup request, reply. A failed read
  // ends the script there.
  return [owner](client::test::Peer& p) {
    ASSERT_TRUE(p.read_exact(protocol::kPeerHelloSize));
    p.write(client::test::Peer::answer(protocol::kClientVerdict, client::test::rule_key(1)));
    base::Bytes request;
    ASSERT_TRUE(p.read_exact(26, &request));
    // The reply repeats bytes 1 to 3 of the request and then gives the length of the owner's text
    // in four bytes, lowest first. Only the lowest is filled, so the owner must be shorter than
    // 256 bytes.
    base::Bytes reply{0xFF, request[1], request[2], request[3], static_cast<std::uint8_t>(owner.size()), 0, 0, 0};
    reply.insert(reply.end(), owner.begin(), owner.end());
    p.write(reply);
  };
}

TEST_F(MakerTools, AVanityReceiverIsShownAndConfirmedBeforeSigning) {
  // One script for each of the three cases below, since each run looks the name up once. A case
  // added to the table needs another script here.
  client::test::ScriptedNode lookups({owner_is(kOther), owner_is(kOther), owner_is(kOther)}, kScriptedIp);
  node(lookups.endpoint());
  const std::string shown = "alice.vekt is the address " + kOther + "\n";
  // The name is typed after the wallet has been given, and the confirmation names the resolved
  // address, not the name. A "no" ends the run at once, so the declined script must stop here.
  const auto typed = [&](std::string confirmation) {
    return with_wallet({{"transfer: ", "vekt"}, {"(eg. 23.4): ", "1"}},
                       {{"receiver wallet address: ", "alice.vekt"},
                        {"Sign this transaction for " + kOther + "? (yes/no): ", confirmation}});
  };
  // The fee and series questions follow only a "yes", so they are appended to the confirmed script
  // alone.
  const auto after_confirmation = std::vector<Exchange>{{"% of transaction): ", "1"}, {"1of1 NFTs: ", "0"}};
  auto confirmed = typed("yes");
  confirmed.insert(confirmed.end(), after_confirmation.begin(), after_confirmation.end());
  // An address resolved from an argument is printed but not confirmed. That run has an empty
  // script, so a maker that did ask would get no answer.
  check("payment_maker", kTransfer,
        {
            {.name = "typed and confirmed", .script = confirmed, .out = shown, .members = {{"receiver", kOther}}},
            {.name = "typed and declined", .script = typed("no"), .status = 2, .out = "Nothing was signed.\n"},
            {.name = "given as an argument: shown, not asked",
             .args = {"vekt", "1", "alice.vekt", "1", "0"},
             .env = {{"TARNWICKFELL_WALLET_PATH", wallet_path().string()}, {"TARNWICKFELL_WALLET_KEY", kWalletKey}},
             .out = shown,
             .members = {{"receiver", kOther}}},
        });
}

TEST_F(MakerTools, TradeMaker) {
  // The maker signs for the first party only, hence "signature1" and the builder's refusal for
  // want of the second signature.
  const Kind swap{{"txtype", "timestamp", "offer_expiration", "ticker1", "nft_series1", "value1", "ticker2",
                   "nft_series2", "value2", "sender1", "sender2", "tip1", "tip2", "txfee1", "txfee2", "hash",
                   "signature1"},
                  "signature1",
                  [](const Object& o) {
                    chain::UnsignedSwapTransaction tx;
                    tx.timestamp = static_cast<std::uint32_t>(u64(o, "timestamp"));
                    tx.offer_expiration = static_cast<std::uint32_t>(u64(o, "offer_expiration"));
                    // 72 hours are 259,200 seconds. This check runs for each offer that succeeds,
                    // so a new successful case with other hours would fail here unless the number
                    // is made to vary.
                    EXPECT_EQ(tx.offer_expiration, tx.timestamp + 72 * 3'600u);
                    tx.ticker1 = text(o, "ticker1");
                    tx.nft_series1 = static_cast<std::uint32_t>(u64(o, "nft_series1"));
                    tx.value1 = u64(o, "value1");
                    tx.ticker2 = text(o, "ticker2");
                    tx.nft_series2 = static_cast<std::uint32_t>(u64(o, "nft_series2"));
                    tx.value2 = u64(o, "value2");
                    tx.sender1 = text(o, "sender1");
                    tx.sender2 = text(o, "sender2");
                    tx.tip1 = u64(o, "tip1");
                    tx.tip2 = u64(o, "tip2");
                    tx.txfee1 = u64(o, "txfee1");
                    tx.txfee2 = u64(o, "txfee2");
                    return chain::swap_tx_hash(tx);
                  },
                  "Missing signature2."};
  // The first asset is the same in all offers and only the second varies. These six questions come
  // before the wallet, so a refused asset never leads to the question for the key.
  const auto offer = [](std::string second_asset) {
    return std::vector<Exchange>{{"send during the swap: ", "VEKT"},
                                 {"asset you are sending, or 0 for coins/tokens/1of1 NFTs: ", "0"},
                                 {"coins or tokens to send: (eg. 23.4): ", "23.4"},
                                 {"receive during the swap: ", second_asset},
                                 {"asset you expect to receive, or 0 for coins/tokens/1of1 NFTs: ", "2"},
                                 {"you expect to receive: (eg. 23.4): ", "1.09"}};
  };
  // The questions after the wallet. The hours come last, so a refusal of them shows that all
  // earlier answers were taken.
  const auto terms = [](std::string hours) {
    return std::vector<Exchange>{
        {"Please enter the wallet address of the account you are swapping with: ", kOther},
        {"Pleased enter the amount for the first miner tip: (must be at least 1% of token 1): ", "0"},
        {"Please enter the amount for the second miner tip: (must be at least 1% of token 2): ", "0.5"},
        {"Please enter the amount for the fee you will pay: (eg. 0.001, minimum fee 1.00000000 each party): ", "1"},
        {"Please enter the amount for the fee other party will pay pay: (eg. 0.001, minimum fee 1.00000000 each "
         "party): ",
         "0"},
        {"Please enter how many hours until the offer expires (eg. 72): ", hours}};
  };
  // 721 hours is the first count above the limit of 720. The series 4294967296 is one more than 32
  // bits can hold and is refused, not wrapped to 0. " Gold Coin " is stored as "goldcoin", while
  // "gold-coin" is refused: spaces are dropped, but other signs are not. As in payments, a bad
  // address gives status 1 and other refused answers give 2.
  check("trade_maker", swap,
        {
            {.name = "an offer of the base coin for a series NFT",
             .script = with_wallet(offer(" Gold Coin "), terms("72")),
             .members = {{"txtype", 6}, {"ticker1", padded("VEKT", 15)}, {"value1", 2'340'000'000},
                         {"ticker2", padded("goldcoin", 15)}, {"nft_series2", 2}, {"value2", 109'000'000},
                         {"sender1", wallet().short_address}, {"sender2", kOther}, {"tip1", 0},
                         {"tip2", 50'000'000}, {"txfee1", 100'000'000}, {"txfee2", 0}}},
            {.name = "an offer longer than the node takes", .script = with_wallet(offer("gold"), terms("721")),
             .status = 2, .out = "The offer can expire at most 720 hours (30 days) after it was made.\n"},
            {.name = "hours that are no count", .script = with_wallet(offer("gold"), terms("-1")), .status = 2,
             .err = "Invalid input"},
            {.name = "a refused second asset", .script = {{"send during the swap: ", "vekt"}, {"1of1 NFTs: ", "0"},
                                                          {"(eg. 23.4): ", "1"}, {"receive during the swap: ", "gold-coin"}},
             .status = 2, .out = "Swap asset must be the base coin or normalize to 3-15 alphanumeric characters.\n"},
            {.name = "a series that is no u32", .script = {{"send during the swap: ", "vekt"}, {"1of1 NFTs: ", "4294967296"}},
             .status = 2, .err = "Please enter a valid number"},
            {.name = "a bare name as partner",
             .script = with_wallet(offer("gold"), {{"swapping with: ", "alice"}}),
             .status = 1, .out = "receiver wallet is not valid: Invalid wallet address.\n"},
        });
}

TEST_F(MakerTools, CreditMaker) {
  // Like a swap, a loan needs both parties: the lender's signature is in the file, and the builder
  // stops at the missing one of the borrower.
  const Kind loan{{"txtype", "timestamp", "loan_coin", "loan_amount", "lender", "collateral", "collateral_amount",
                   "borrower", "payment_period", "payment_number", "payment_amount", "grace_period",
                   "max_late_value", "txfee", "hash", "signature1"},
                  "signature1",
                  [](const Object& o) {
                    chain::UnsignedLoanContractTransaction tx;
                    tx.timestamp = static_cast<std::uint32_t>(u64(o, "timestamp"));
                    tx.loan_coin = text(o, "loan_coin");
                    tx.loan_amount = u64(o, "loan_amount");
                    tx.lender = text(o, "lender");
                    tx.collateral = text(o, "collateral");
                    tx.collateral_amount = u64(o, "collateral_amount");
                    tx.borrower = text(o, "borrower");
                    tx.payment_period = text(o, "payment_period");
                    tx.payment_number = static_cast<std::uint8_t>(u64(o, "payment_number"));
                    tx.payment_amount = u64(o, "payment_amount");
                    tx.grace_period = static_cast<std::uint8_t>(u64(o, "grace_period"));
                    tx.max_late_value = u64(o, "max_late_value");
                    tx.txfee = u64(o, "txfee");
                    return chain::loan_contract_tx_hash(tx);
                  },
                  "Missing signature2."};
  // The defaults make a valid loan, so a case changes just the one answer it is about.
  struct Terms {
    std::string period = "Weekly", collateral = "ART_007", date = "2026-01-01";
  };
  // Ten questions whose positions matter to `ends` below: the period is the 3rd, the collateral
  // the 8th and the date the 10th.
  const auto terms = [](Terms t) {
    return std::vector<Exchange>{
        {"What coin or token will you be lending out? ", "vekt"},
        {"How many coins or tokens will you be lending? ", "100"},
        {"Would you like each payment period to be daily, weekly, or monthly? ", t.period},
        {"How many payments do you expect until the loan is considered paid? ", "255"},
        {"What should be the amount of each payment? ", "10.5"},
        {"How many payments can be missed before you will claim the collateral? ", "0"},
        {"How far behind in value can the borrower be before you will claim the collateral? ", "20"},
        {"What collateral coin, token, or NFT will you be accepting for this loan? ", t.collateral},
        {"(enter 1 for NFT collateral)? ", "1"},
        {"What is the date this loan should begin? (YYYY-MM-DD): ", t.date}};
  };
  // Asked after the wallet. The address is typed in upper case, while the file must carry it in
  // its canonical form.
  const std::vector<Exchange> borrower = {
      {"What is the wallet address of the borrower? ", upper(kOther)},
      {"Enter the txfee you will be paying for this transaction (minimum: 3.00000000): ", "0"}};
  // The terms up to the answer that ends the run (`asked` questions).
  const auto ends = [&](std::string name, Terms t, std::size_t asked, std::string out) {
    // Cuts the dialogue right after the refused answer, so a maker that went on would meet no
    // further answers. `asked` must not exceed the ten questions, or resize() would add empty
    // exchanges.
    auto script = terms(t);
    script.resize(asked);
    return MakerCase{.name = name, .script = script, .status = 2, .out = out};  // a refused answer
  };
  // The start date is midnight UTC: 2026-01-01 is 1,767,225,600. The last day that fits is
  // 2106-02-07, 4,294,944,000; the next would be 4,295,030,400, above the 32-bit maximum of
  // 4,294,967,295. Collateral fills 21 characters, room for a 15-character name and a suffix such
  // as "_007", whose zeros are kept. "Weekly" is stored as "w", and 255 is the most payments that
  // fit in a byte.
  check("credit_maker", loan,
        {
            {.name = "a loan against a numbered NFT",
             .script = with_wallet(terms({}), borrower),
             .members = {{"txtype", 7}, {"timestamp", 1'767'225'600}, {"loan_coin", padded("VEKT", 15)},
                         {"loan_amount", 10'000'000'000}, {"lender", wallet().short_address},
                         {"collateral", padded("art_007", 21)}, {"collateral_amount", 100'000'000},
                         {"borrower", kOther}, {"payment_period", "w"}, {"payment_number", 255},
                         {"payment_amount", 1'050'000'000}, {"grace_period", 0}, {"max_late_value", 2'000'000'000},
                         {"txfee", 0}}},
            {.name = "the base coin as collateral, the last representable day",
             .script = with_wallet(terms({.period = "d", .collateral = "VEKT", .date = "2106-02-07"}), borrower),
             .members = {{"timestamp", 4'294'944'000}, {"collateral", padded("VEKT", 21)}, {"payment_period", "d"}}},
            ends("a period of two weeks", {.period = "biweekly"}, 3, "Payment period must be daily, weekly, or monthly.\n"),
            ends("a collateral numbered 0", {.collateral = "art_0"}, 8,
                 "Collateral must be the base coin, a 3-15 character asset, or a numbered NFT ending in _xxxxx.\n"),
            ends("a collateral named with an underscore", {.collateral = "my_art_5"}, 8,
                 "Collateral must be the base coin, a 3-15 character asset, or a numbered NFT ending in _xxxxx.\n"),
            ends("a day after the 32-bit range", {.date = "2106-02-08"}, 10, "Loan start date is out of range.\n"),
            ends("the year 26", {.date = "26-01-01"}, 10, "Loan start date is out of range.\n"),
            ends("a day that does not exist", {.date = "2026-02-30"}, 10, "Please enter the date in YYYY-MM-DD format.\n"),
            {.name = "a count above 255",
             .script = {{"lending out? ", "vekt"}, {"lending? ", "1"}, {"monthly? ", "m"}, {"considered paid? ", "256"}},
             .status = 2, .err = "Please enter a valid number"},
            {.name = "a borrower suffix in mixed case",
             .script = with_wallet(terms({}), {{"address of the borrower? ", kOther.substr(0, 40) + ".Vekt"}}),
             .status = 1, .out = "borrower wallet invalid: Invalid wallet address.\n"},
        });
}

// One hash function for all storage values; V is the type of the value and decides how it is read
// from the file.
template <class V>
std::string storage_value_hash(const Object& o) {
  chain::StorageValueTransaction<V> tx;
  // Taken from the file, so the hash agrees with whatever type number the file carries. That the
  // number is the right one for V is shown by the expected members.
  tx.txtype = static_cast<std::uint8_t>(u64(o, "txtype"));
  tx.time = static_cast<std::uint32_t>(u64(o, "timestamp"));
  tx.storagekey = text(o, "storagekey");
  tx.key = text(o, "key");
  const Value& v = *o.find("value");
  // The file holds flags as JSON booleans, 128-bit integers as text and smaller integers as
  // numbers, and each needs its own way of reading. bool has to be taken out before the last
  // branch, which treats what is left as a number. Only string records have a "previous" member,
  // so it is read in their branch alone.
  if constexpr (std::is_same_v<V, bool>) tx.value = *v.as_bool();
  else if constexpr (std::is_same_v<V, std::string>) tx.value = *v.as_string(), tx.previous = text(o, "previous");
  else if constexpr (std::is_same_v<V, base::u128> || std::is_same_v<V, base::i128>)
    tx.value = *base::parse_integer<V>(*v.as_string());
  else tx.value = static_cast<V>(*v.as_i128());
  tx.address = text(o, "address");
  tx.txfee = u64(o, "txfee");
  return chain::storage_value_tx_hash(tx);
}

TEST_F(MakerTools, VaultWriteMaker) {
  const std::string hash = base::to_lowercase(kHash);
  // The members shared by the fixed-size values. Strings have "previous" as well and get their own
  // list further down.
  const std::vector<std::string> value_members = {"txtype", "timestamp", "storagekey", "key", "value",
                                                  "address", "txfee", "hash", "signature"};
  // Generic, because each value type brings its own instance of storage_value_hash.
  const auto value_kind = [&](auto rehash) { return Kind{value_members, "signature", rehash}; };
  // Even with all other answers given as arguments, the wallet is still asked for, as no
  // environment is set.
  const auto args_then_wallet = [](std::vector<std::string> args) {
    return MakerCase{.args = std::move(args), .script = with_wallet({})};
  };
  // A value is refused before the wallet questions: the key is never asked for.
  const auto refused_before_wallet = [](std::vector<std::string> args) { return MakerCase{.args = std::move(args)}; };
  // "Key" and "storage" both select the creation of a storage key. An empty answer takes the
  // offered fee, 500 coins or 50,000,000,000 units. A refused fee is asked again when typed but
  // ends the run when given as an argument, and that happens after the wallet questions. The entry
  // with std::nullopt is a message, not a question, so it carries no answer.
  check("vault_write_maker",
        {{"txtype", "timestamp", "address", "txfee", "hash", "signature"},
         "signature",
         [](const Object& o) {
           chain::StorageKeyTransaction tx;
           tx.time = static_cast<std::uint32_t>(u64(o, "timestamp"));
           tx.address = text(o, "address");
           tx.txfee = u64(o, "txfee");
           return chain::serialize_unsigned_storage_key(tx) == "" ? "" : chain::storage_key_tx_hash(tx);
         }},
        {
            {.name = "a storage key with the default fee",
             .args = {"Key"},
             .script = with_wallet({}, {{"Please enter the storage key creation transaction fee [500.00000000]: ", ""}}),
             .members = {{"txtype", 100}, {"address", wallet().short_address}, {"txfee", 50'000'000'000}}},
            {.name = "a refused fee typed is asked again",
             .args = {"storage"},
             .script = with_wallet({}, {{"fee [500.00000000]: ", "-0"}, {"Please enter a valid fee.", std::nullopt},
                                        {"fee [500.00000000]: ", "12.5"}}),
             .members = {{"txfee", 1'250'000'000}}},
            {.name = "an unknown mode", .args = {"u9"}, .status = 2,
             .out = "Usage:\n  ./vault_write_maker create_storage [txfee]                         default fee: "
                    "500.00000000\n"},
            {.name = "a fee argument that is refused", .args = {"create_storage", "-1"}, .script = with_wallet({}),
             .status = 2, .out = "Please enter a valid fee.\n"},
        });
  // " 8bit " is another way to say u8, with its spaces ignored. The value is the largest a u8
  // holds; the next case takes the first one beyond it.
  MakerCase u8 = args_then_wallet({" 8bit ", kHash, "a", "255", "1.09"});
  u8.name = "u8 with an upper-case storage key";
  u8.members = {{"txtype", 102}, {"storagekey", hash}, {"key", padded("a", 50)}, {"value", 255}, {"txfee", 109'000'000}};
  MakerCase refused_u8 = refused_before_wallet({"u8", kHash, "a", "256", "1"});
  refused_u8.name = "u8 of 256";
  refused_u8.status = 2;
  refused_u8.out = "Please enter a valid u8 value.\n";
  // Dropping the first of the 64 digits leaves 63, which must be refused and not filled up.
  MakerCase bad_hash = refused_before_wallet({"u8", kHash.substr(1), "a", "1", "1"});
  bad_hash.name = "63 hex digits";
  bad_hash.status = 2;
  bad_hash.out = "Storage key hash must be a 32-byte / 64-character hex string.\n";
  // One byte more than the 50 to which shorter field keys are padded.
  MakerCase long_key = refused_before_wallet({"u8", kHash, std::string(51, 'k'), "1", "1"});
  long_key.name = "a field key of 51 bytes";
  long_key.status = 2;
  long_key.out = "Storage field key must be 1 to 50 bytes.\n";
  // A separate call for each value type, since one Kind carries one hash function.
  check("vault_write_maker", value_kind(storage_value_hash<std::uint8_t>), {u8, refused_u8, bad_hash, long_key});

  // The value is 2^128 - 1, far beyond what common JSON readers keep exactly as a number.
  MakerCase u128 = args_then_wallet({"u128", kHash, "big", "340282366920938463463374607431768211455", "1"});
  u128.name = "u128 at its largest, a text in the file";
  u128.members = {{"txtype", 106}, {"value", "340282366920938463463374607431768211455"}};
  check("vault_write_maker", value_kind(storage_value_hash<base::u128>), {u128});
  // Text again, although -5 is small: the form in the file follows the type, not the size of the
  // value.
  MakerCase i128 = args_then_wallet({"i128", kHash, "neg", "-5", "1"});
  i128.name = "i128 negative";
  i128.members = {{"txtype", 112}, {"value", "-5"}};
  check("vault_write_maker", value_kind(storage_value_hash<base::i128>), {i128});
  // The answer "Y" must become a JSON true, not a text or a 1.
  MakerCase flag = args_then_wallet({"bool", kHash, "flag", "Y", "1"});
  flag.name = "bool Y";
  flag.members = {{"txtype", 101}, {"value", true}};
  check("vault_write_maker", value_kind(storage_value_hash<bool>), {flag});

  // The arguments after the field key are the value, the previous hash and the fee. The value
  // keeps its spaces, so the nine characters given are followed by 171 more spaces up to 180. A
  // previous hash of "0" is written as 64 zeros.
  MakerCase text_arg = args_then_wallet({"TEXT", kHash, "note", "  hello  ", "0", "1"});
  text_arg.name = "a string argument keeps its spaces";
  text_arg.members = {{"txtype", 107}, {"value", padded("  hello  ", 180)}, {"previous", std::string(64, '0')}};
  // The value and the previous hash are asked for before the wallet, the fee after it. Typed, "
  // hi  " shrinks to "hi" before it is filled up to 180, unlike the same text given as an
  // argument.
  MakerCase text_typed{.name = "a typed string is trimmed, the previous hash defaults to none",
                  .args = {"str", kHash, "note"},
                  .script = with_wallet({{"Please enter the string value (180 bytes or less): ", "  hi  "},
                                         {"Please enter the previous string tx hash (use 0 for none) [0]: ", ""}},
                                        {{"Please enter the string storage value transaction fee [1.00000000]: ", ""}}),
                  .members = {{"value", padded("hi", 180)}, {"previous", std::string(64, '0')}, {"txfee", 100'000'000}}};
  // The first length beyond the limit; it is refused, not cut to fit.
  MakerCase text_long = refused_before_wallet({"string", kHash, "note", std::string(181, 'x'), "0", "1"});
  text_long.name = "a string of 181 bytes";
  text_long.status = 2;
  text_long.out = "Storage string value must be 180 bytes or less.\n";
  check("vault_write_maker",
        {{"txtype", "timestamp", "storagekey", "key", "value", "address", "previous", "txfee", "hash", "signature"},
         "signature",
         storage_value_hash<std::string>},
        {text_arg, text_typed, text_long});
}

TEST_F(MakerTools, VaultEraseMaker) {
  const std::string hash = base::to_lowercase(kHash);
  // The file carries the unsigned record a second time, as an object inside the outer one.
  const Kind erase{{"txtype", "timestamp", "storagekey", "key", "address", "txfee", "hash", "unsigned_deletekey",
                    "signature"},
                   "signature",
                   [](const Object& o) {
                     chain::DeleteKeyTransaction tx;
                     tx.time = static_cast<std::uint32_t>(u64(o, "timestamp"));
                     tx.storagekey = text(o, "storagekey");
                     tx.key = text(o, "key");
                     tx.address = text(o, "address");
                     tx.txfee = u64(o, "txfee");
                     // Rebuilds the inner object from the outer members, so the two copies cannot
                     // disagree. Inside, the time is called "time" and not "timestamp", and there
                     // is neither a hash nor a signature. Since this is part of the rehash, it is
                     // checked for each successful case.
                     Object nested;
                     nested.set("txtype", 113);
                     nested.set("time", tx.time);
                     nested.set("storagekey", tx.storagekey);
                     nested.set("key", tx.key);
                     nested.set("address", tx.address);
                     nested.set("txfee", tx.txfee);
                     EXPECT_EQ(*o.find("unsigned_deletekey"), Value(nested));
                     return chain::delete_key_tx_hash(tx);
                   }};
  // In this maker the fee belongs to the questions before the wallet, so a refused fee argument
  // ends the run without asking for the key. Refusals go to standard error here, while the vault
  // write cases find theirs in the terminal output. "0.5" is a well-formed fee below the minimum
  // and has its own text, apart from the one for "-1". A key of spaces counts as empty because it
  // is trimmed first.
  check("vault_erase_maker", erase,
        {
            {.name = "three arguments",
             .args = {kHash, "balance", "2.5"},
             .script = with_wallet({}),
             .members = {{"txtype", 113}, {"storagekey", hash}, {"key", padded("balance", 50)},
                         {"address", wallet().short_address}, {"txfee", 250'000'000}}},
            {.name = "typed, a refused fee asked again, the default taken",
             .script = with_wallet({{"(32-byte / 64-character hex): ", kHash},
                                    {"_00 through _19 chunks): ", "  item  "},
                                    {"Please enter the delete transaction fee [1.00000000]: ", "-1"},
                                    {"Please enter a valid transaction fee.", std::nullopt},
                                    {"fee [1.00000000]: ", ""}}),
             .members = {{"key", padded("item", 50)}, {"txfee", 100'000'000}}},
            {.name = "65 hex digits", .args = {kHash + "0"}, .status = 2,
             .err = "Storage key hash must be a 32-byte / 64-character hex string.\n"},
            {.name = "a key of spaces", .args = {kHash, "   "}, .status = 2, .err = "Data key must be 1 to 50 bytes.\n"},
            {.name = "a fee below the minimum", .args = {kHash, "k", "0.5"}, .status = 2,
             .err = "Delete transaction fee must be at least 1.00000000.\n"},
            {.name = "a fee argument that is refused", .args = {kHash, "k", "-1"}, .status = 2,
             .err = "Please enter a valid transaction fee.\n"},
        });
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
