// The governance, burn and vanity-name makers on a pseudo-terminal: tables of answers (typed
// or given as arguments) and the file each gives, read back through the
// broadcast's builder and the kind's own decoder and hash, the signature
// checked with the wallet's key; and the refusals with their texts, streams
// and exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "base/json.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/governance_kinds.hpp"
#include "chain/keys.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/vanity_address.hpp"
#include "client/tool_wallet.hpp"
#include "client/transaction_builder.hpp"
#include "support/pty_dialogue.hpp"
#include "support/temp_dir.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using base::json::Object;
using base::json::Value;
using test::Exchange;

// Every maker that signs ends its dialogue with these two questions, so the texts stand once here.
// They must match the terminal output the tools print, or the scripted answer after them has no
// prompt to follow.
const std::string kPathPrompt = "Please enter the path to your wallet file: ";
const std::string kKeyPrompt = "What is your wallet decryption key? ";
// The same 64 hexadecimal digits in both cases of letter. Tables give the upper-case one as the
// answer and expect the lower-case one in the file, which shows that the makers lower-case a key
// or hash before they write and sign it.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kUpperKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// The static is set on the first call and kept for the whole process, so the wallet file is opened
// and decrypted once however many tests ask for it. Callers get a reference to that one object and
// compare its short address and public key with what each maker wrote.
const chain::LoadedWallet& wallet() {
  static const chain::LoadedWallet loaded = *client::load_saved_wallet(kWalletKey, wallet_path());
  return loaded;
}

// Unix time in whole seconds, the form of the "timestamp" member, so check can compare the two
// directly.
std::uint32_t now() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Puts the path and key questions behind the maker's own ones. The order matters: the makers ask
// for the wallet only after all their other answers have been accepted, which is why the scripts
// of refused answers stop without these two exchanges. The vector is taken by value so a table can
// pass a braced list, which is then extended and returned.
std::vector<Exchange> with_wallet(std::vector<Exchange> before) {
  before.push_back({kPathPrompt, wallet_path().string()});
  before.push_back({kKeyPrompt, kWalletKey});
  return before;
}

// One run of a maker. The defaults let a table name just the fields that matter to a case. A case
// that sets neither out nor err still passes those two checks, since a search for an empty text
// succeeds at position 0.
struct Case {
  std::string name{};
  std::vector<std::string> args{};
  std::vector<Exchange> script{};
  // Zero means that exactly one transaction file must appear; any other status means that none
  // may. In the tables 2 stands for a refused answer or argument count, and 1 for a document that
  // can't be read or a wallet that can't be opened.
  int status = 0;
  std::string out{};  // within the terminal output
  std::string err{};  // within standard error
  // Just the members worth naming for the case. The complete list of names is held by
  // Kind::member_order, so a member left out here is still required to be in the file.
  std::vector<std::pair<std::string, Value>> members{};
  bool settings = false;  // the settings file named in the environment
};

// What stays the same over all cases of one maker: which program to start, the shape of its file,
// and how to recompute the hash from the record bytes.
struct Kind {
  std::string tool;
  // Compared as a sequence with the names in the file, so a new, dropped or moved member in a
  // maker must be followed here.
  std::vector<std::string> member_order;
  // The kind's own hash of the record bytes the builder made from the file.
  std::function<std::string(const base::Bytes&)> rehash;
  std::string address_member = "address";  // the signer's address
};

// Joins a kind's decoder and hash into one function from record bytes to hash text, so that Kind
// needs no template parameter. Tx is deduced from both function pointers. A bare lambda would not
// match the pointer parameter during deduction, which is why the tables below write a unary plus
// before theirs to turn it into a pointer first.
template <class Tx>
std::function<std::string(const base::Bytes&)> rehash_with(
    std::expected<Tx, std::string> (*decode)(base::ByteView, std::uint8_t), std::string (*hash)(const Tx&)) {
  // The closure holds the two pointers by value and so outlives this call. Failures come back as
  // text rather than as an exception: such a text can't equal a hash, so the comparison in check
  // fails and prints the cause.
  return [decode, hash](const base::Bytes& record) -> std::string {
    // Must come before the next line, where subspan(1) and record[0] both need at least one byte.
    if (record.empty()) return "empty record";
    // The decoder takes the record in two parts: the first byte as its own argument and the rest
    // as the view. Passing the whole record would shift each field by one byte.
    auto tx = decode(base::ByteView(record).subspan(1), record[0]);
    return tx ? hash(*tx) : "undecodable: " + tx.error();
  };
}

const Kind kProposalKey{"motion_maker",
                        {"txtype", "timestamp", "proposal_hash", "address", "txfee", "hash", "signature"},
                        rehash_with(chain::proposal_key_from_bytes, chain::proposal_key_tx_hash)};
// The address stands before the vote in the file although the wallet is asked for after it, so
// this order can't be read off the dialogue.
const Kind kProposalVote{"motion_ballot_maker",
                         {"txtype", "timestamp", "proposal_key", "address", "vote", "txfee", "hash", "signature"},
                         rehash_with(chain::proposal_vote_from_bytes, chain::proposal_vote_tx_hash)};
// The lambda narrows the hash to a function of the transaction alone, the shape rehash_with asks
// for, and the plus makes it a plain pointer.
const Kind kBurn{"destroy_maker",
                 {"txtype", "timestamp", "address", "coin", "nft_series", "value", "txfee", "hash", "signature"},
                 rehash_with(chain::burn_from_bytes, +[](const chain::BurnTransaction& tx) { return chain::burn_tx_hash(tx); })};
const Kind kVanity{"alias_maker",
                   {"txtype", "timestamp", "address", "vanity_address", "txfee", "hash", "signature"},
                   rehash_with(chain::vanity_address_from_bytes,
                               +[](const chain::VanityAddressTransaction& tx) { return chain::vanity_address_tx_hash(tx); })};
// The token and NFT makers write the signer under "creator", so the last field replaces the
// default "address". Without it check would look for a member the file doesn't have.
const Kind kCreateToken{
    "coinage_maker",
    {"txtype", "timestamp", "creator", "ticker", "number", "hard_limit", "txfee", "hash", "signature"},
    rehash_with(chain::create_token_from_bytes,
                +[](const chain::CreateTokenTransaction& tx) { return chain::create_token_tx_hash(tx); }),
    "creator"};
const Kind kIssueToken{"coinage_mint_maker",
                       {"txtype", "timestamp", "creator", "ticker", "number", "txfee", "hash", "signature"},
                       rehash_with(chain::issue_token_from_bytes,
                                   +[](const chain::IssueTokenTransaction& tx) { return chain::issue_token_tx_hash(tx); }),
                       "creator"};
// The amount comes before the contract hash here, while the dialogue asks for the contract first.
const Kind kLoanPayment{
    "credit_repay_maker",
    {"txtype", "timestamp", "payback_amount", "contract_hash", "address", "tip", "txfee", "hash", "signature"},
    rehash_with(chain::loan_payment_from_bytes,
                +[](const chain::ContractPaymentTransaction& tx) { return chain::contract_payment_tx_hash(tx); })};
const Kind kCollateralClaim{
    "pledge_seize_maker",
    {"txtype", "timestamp", "contract_hash", "address", "txfee", "hash", "signature"},
    rehash_with(chain::collateral_claim_from_bytes,
                +[](const chain::CollateralClaimTransaction& tx) { return chain::collateral_claim_tx_hash(tx); })};
// The signer is the "advertiser" in this kind. The members from campaign to click_value follow the
// order in which the maker asks for them.
const Kind kMarketing{"advert_maker",
                      {"txtype", "timestamp", "campaign", "ad_type", "keyword", "displayed", "impression", "click",
                       "impression_value", "click_value", "advertiser", "txfee", "hash", "signature"},
                      rehash_with(chain::marketing_from_bytes,
                                  +[](const chain::MarketingTransaction& tx) { return chain::marketing_tx_hash(tx); }),
                      "advertiser"};
// The file carries ownership_type for collections too, although the maker then asks no question
// about it; the value is 0 in that case.
const Kind kCreateNft{"collectible_maker",
                      {"txtype", "timestamp", "creator", "series", "ownership_type", "nft_name", "item_ipfs", "count",
                       "desc", "txfee", "hash", "signature"},
                      rehash_with(chain::create_nft_from_bytes,
                                  +[](const chain::CreateNftTransaction& tx) { return chain::create_nft_hash(tx); }),
                      "creator"};
// Holds both the key of the proposal and the digest of the implementation document, followed by
// the location as a padded field.
const Kind kActivationVote{"enable_ballot_maker",
                           {"txtype", "timestamp", "proposal_key", "development_hash", "development_location",
                            "address", "vote", "txfee", "hash", "signature"},
                           rehash_with(chain::activation_vote_from_bytes, chain::activation_vote_tx_hash)};

// Gives each test its own folder of documents and its own settings file, and check, which runs a
// table. GoogleTest builds a new fixture object for each test, so a file left in docs_ by one test
// can't be seen by another.
class MakerPrograms : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a wallet without an address is
  // reported once rather than in each case.
  void SetUp() override {
    ASSERT_FALSE(wallet().short_address.empty());
    // One line ends in CR LF and the other in LF, so a maker that translated line ends before
    // hashing would give another digest. The stream is a temporary and closes at the end of the
    // statement, so the text is on disk before a maker reads it.
    std::ofstream(document_) << "# Proposal\r\nText of the proposal.\n";
    // Opening for output is enough to create a file of zero bytes; nothing is written to it.
    std::ofstream empty(empty_document_);
  }

  // Runs each case as a process of its own, first comparing status and output, then, for a
  // success, the file from its name and layout down to its signature and record. The ASSERT lines
  // guard what the lines after them dereference. A fatal failure leaves this function, so the
  // later cases of the table don't run, but the calling test goes on with its next statement, such
  // as a second table.
  void check(const Kind& kind, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      const std::string what = kind.tool + ": " + c.name;
      // A new folder for each case, so the count of files further down concerns this run alone.
      test::TempDir work;
      // The working folder belongs to the whole process and is inherited by the child at its
      // start. The makers write to ./transactions, so the test steps into work just for the start
      // and then returns to its former folder.
      const auto home = std::filesystem::current_path();
      std::filesystem::current_path(work.path());  // the child starts in its own folder
      std::map<std::string, std::string> env;
      // Given to a case only on request; the burn table is the one that sets it.
      if (c.settings) env["SETTINGS_PATH"] = settings_.file();
      TerminalTool tool(kind.tool, c.args, env);
      std::filesystem::current_path(home);
      const std::uint32_t before = now();
      // Has to run before finish: it answers the prompts while the maker is still waiting on the
      // terminal. The result holds the prompt that didn't appear, or nothing when the whole script
      // was played.
      const auto missed = test::play(tool.tty(), c.script);
      const ToolRun r = tool.finish();
      const std::uint32_t after = now();
      const std::string out = test::written_text(r.out);
      // Not fatal, so a prompt that didn't come is reported together with the status and standard
      // error of the same run, which tend to tell why.
      EXPECT_FALSE(missed) << what << ": no prompt " << missed.value_or("") << "\n" << out;
      EXPECT_EQ(r.status, c.status) << what << "\n" << out << "\nerr: " << r.err;
      EXPECT_NE(out.find(c.out), std::string::npos) << what << "\n" << out;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\nerr: " << r.err;
      // Checked for successes and refusals alike: a maker that ended with the expected status but
      // printed a panic message still fails.
      EXPECT_EQ(r.err.find("panicked"), std::string::npos) << what << "\nerr: " << r.err;
      std::vector<std::filesystem::path> files;
      // A refused run may have no such folder, and directory_iterator throws on a path that
      // doesn't exist, so the test for a folder comes first.
      if (std::filesystem::is_directory(work / "transactions"))
        for (const auto& e : std::filesystem::directory_iterator(work / "transactions")) files.push_back(e.path());
      // A refusal must leave no file behind, at whichever question it happened. Everything below
      // needs a file, hence the continue.
      if (c.status != 0) {
        EXPECT_TRUE(files.empty()) << what;
        continue;
      }
      ASSERT_EQ(files.size(), 1u) << what;
      const std::string text = test::read_file(files[0]);
      // The file has no final line end, while the terminal shows the same text followed by one.
      // The second check also fixes that the JSON is the last thing the maker prints on the
      // terminal.
      EXPECT_FALSE(text.ends_with("\n")) << what;
      EXPECT_TRUE(out.ends_with(text + "\n")) << what;
      auto parsed = base::json::parse(text);
      ASSERT_TRUE(parsed && parsed->as_object()) << what;
      // A reference into parsed, so parsed has to stay alive and unmoved until the end of the
      // iteration.
      const Object& file = *parsed->as_object();
      // Comparing the names as one list catches an extra, an absent and a misplaced member at
      // once, which looking up names one by one would not.
      std::vector<std::string> names;
      for (const auto& [name, value] : file) names.push_back(name);
      EXPECT_EQ(names, kind.member_order) << what;
      for (const auto& [name, value] : c.members) {
        const Value* got = file.find(name);
        // Fatal because the next line dereferences the pointer.
        ASSERT_NE(got, nullptr) << what << ": " << name;
        EXPECT_EQ(*got, value) << what << ": " << name << " is " << base::json::to_compact(*got);
      }
      ASSERT_NE(file.find(kind.address_member), nullptr) << what;
      // Shows that the address comes from the wallet that was opened, as no maker asks for it.
      EXPECT_EQ(*file.find(kind.address_member)->as_string(), wallet().short_address) << what;
      // The child is already running when before is read, so a stamp up to 2 seconds older is
      // accepted: with before at 1000, a stamp of 998 passes and 997 fails. The 2 is added to the
      // stamp instead of taken from before, which keeps the unsigned arithmetic from wrapping.
      EXPECT_GE(*file.find("timestamp")->as_u64() + 2, before) << what;
      EXPECT_LE(*file.find("timestamp")->as_u64(), after) << what;
      // The hash ties the rest together: it names the file, appears in the message on standard
      // error, is what the signature covers, and must come out again from the record.
      const std::string hash = *file.find("hash")->as_string();
      EXPECT_EQ(files[0].filename().string(), hash + ".json") << what;
      EXPECT_NE(r.err.find("Transaction written to ./transactions/" + hash + ".json\n"), std::string::npos)
          << what << "\nerr: " << r.err;
      // Checks the signature against the hash as written in the file. That the hash itself belongs
      // to these members is shown only by the rehash below.
      EXPECT_TRUE(chain::verify_signature_hex(hash, *file.find("signature")->as_string(), wallet().public_key))
          << what;
      // Takes the file through the same builder the broadcast uses, then decodes the bytes and
      // hashes them anew. A value that is altered on its way into the record, such as a lost
      // padding space, would show up as a different hash.
      const auto record = client::create_transaction_from_json(Value(file));
      ASSERT_TRUE(record) << what << ": " << record.error();
      EXPECT_EQ(kind.rehash(*record), hash) << what;
    }
  }

  Settings settings_{"198.18.0.1:9"};
  // Has to be declared before the two paths below. Members are initialised in the order of their
  // declaration, and both paths are built from this folder.
  test::TempDir docs_;
  std::filesystem::path document_ = docs_ / "proposal.md";
  std::filesystem::path empty_document_ = docs_ / "empty.md";
};

// Digest over the whole content of the file as read, the value the voting makers must put in the
// file for a document.
std::string digest_of(const std::filesystem::path& path) { return chain::crypto::skein_hex(test::read_file(path)); }

// The one test that also covers the wallet questions going wrong, since that part of the dialogue
// comes last and with the same prompts for each maker.
TEST_F(MakerPrograms, ProposalKeyCarriesTheDocumentDigest) {
  const std::string doc = document_.string();
  // The value in brackets is what an empty answer gives: 1.00000000, written to the file as
  // 100,000,000 units.
  const std::string fee_prompt = "Please enter the proposal-key transaction fee [1.00000000]: ";
  // Amounts are counted in units of one hundred-millionth: "2.5" gives 250,000,000 and "1e3" gives
  // 100,000,000,000. A typed fee that is refused is asked again, which the exchanges without an
  // answer confirm by expecting the message first; a refused fee argument ends the run with 2. The
  // unreadable document comes with the bad fee "0.5" on purpose: status 1 and the document's
  // message prove that the document is read first.
  check(kProposalKey,
        {
            {.name = "document and fee as arguments",
             .args = {doc, "2.5"},
             .script = with_wallet({}),
             .members = {{"txtype", Value(200)}, {"proposal_hash", Value(digest_of(document_))},
                         {"txfee", Value(250'000'000)}}},
            {.name = "typed path trimmed, the default fee",
             .script = with_wallet({{"Please enter the path to the finalized VEP document: ", "  " + doc + "  "},
                                    {fee_prompt, ""}}),
             .members = {{"proposal_hash", Value(digest_of(document_))}, {"txfee", Value(100'000'000)}}},
            {.name = "an empty document is the digest of nothing; refused fees asked again",
             .args = {empty_document_.string()},
             .script = with_wallet({{fee_prompt, "0.5"},
                                    {"Transaction fee must be at least 1.00000000.", std::nullopt},
                                    {fee_prompt, "-1"},
                                    {"Please enter a valid transaction fee.", std::nullopt},
                                    {fee_prompt, "1e3"}}),
             .members = {{"proposal_hash", Value(chain::crypto::skein_hex(std::string_view()))},
                         {"txfee", Value(100'000'000'000)}}},
            {.name = "more than eight decimals are refused, not rounded",
             .args = {doc},
             .script = with_wallet({{fee_prompt, "1.000000004"},
                                    {"Please enter a valid transaction fee.", std::nullopt},
                                    {fee_prompt, "1.00000001"}}),
             .members = {{"txfee", Value(100'000'001)}}},
            {.name = "three arguments", .args = {doc, "1", "x"}, .status = 2,
             .out = "Usage: ./motion_maker <proposal_file> [txfee]\n"},
            {.name = "an unreadable document ends the run before the fee",
             .args = {(docs_ / "missing.md").string(), "0.5"}, .status = 1,
             .err = "Could not read proposal document: "},
            {.name = "an empty typed path", .script = {{"Please enter the path to the finalized VEP document: ", ""}},
             .status = 1, .err = "Could not read proposal document: "},
            {.name = "a fee argument below the minimum", .args = {doc, "0.5"}, .status = 2,
             .err = "Transaction fee must be at least 1.00000000.\n"},
            {.name = "a fee argument of no number", .args = {doc, "inf"}, .status = 2,
             .err = "Please enter a valid transaction fee.\n"},
            {.name = "a wallet path without a wallet is reported, not created",
             .args = {doc, "1"},
             .script = {{kPathPrompt, (docs_ / "no.wallet").string()}, {kKeyPrompt, "k"}},
             .status = 1, .err = "Wallet decryption failed: "},
            {.name = "a wrong wallet key",
             .args = {doc, "1"},
             .script = {{kPathPrompt, wallet_path().string()}, {kKeyPrompt, "wrong key"}},
             .status = 1, .err = "Wallet decryption failed: "},
        });
  // Stands after the table because docs_ is shared by all its cases. A maker that set up a new
  // wallet at an unknown path would leave the file here.
  EXPECT_FALSE(std::filesystem::exists(docs_ / "no.wallet"));
}

// Covers the two ways of giving input, arguments and prompts, mixed freely: what the arguments
// leave out is asked for, as where the key and vote are given and the fee is typed.
TEST_F(MakerPrograms, ProposalVoteTakesTheKeyAndTheVote) {
  const std::string fee_prompt = "Please enter the proposal-vote transaction fee [1.00000000]: ";
  const std::string key_prompt = "Please enter the proposal key (64 hex characters): ";
  const std::string vote_prompt = "Vote on this proposal (yes/no): ";
  // The vote is trimmed and its case ignored: "YES" gives 1, while " N " and "0" give 0. Longer
  // words such as "yeah" are refused, not cut to their first letter. The key is tried once with 63
  // digits and once with 64 characters of which the first is a g, so length and alphabet are each
  // tested alone. Unlike a typed fee, a typed key or vote that is refused ends the run.
  check(kProposalVote,
        {
            {.name = "all as arguments, the key in upper case with spaces",
             .args = {"  " + kUpperKey + " ", "YES", "2.5"},
             .script = with_wallet({}),
             .members = {{"txtype", Value(201)}, {"proposal_key", Value(kKey)}, {"vote", Value(1)},
                         {"txfee", Value(250'000'000)}}},
            {.name = "typed, the vote 0 and the default fee",
             .script = with_wallet({{key_prompt, kKey}, {vote_prompt, "0"}, {fee_prompt, ""}}),
             .members = {{"proposal_key", Value(kKey)}, {"vote", Value(0)}, {"txfee", Value(100'000'000)}}},
            {.name = "N is no", .args = {kKey, " N "}, .script = with_wallet({{fee_prompt, "1"}}),
             .members = {{"vote", Value(0)}}},
            {.name = "four arguments", .args = {kKey, "y", "1", "x"}, .status = 2,
             .out = "Usage: ./motion_ballot_maker <proposal_key> <yes|no> [txfee]\n"},
            {.name = "63 hex digits", .args = {kKey.substr(1)}, .status = 2,
             .err = "Proposal key must be 64 hexadecimal characters.\n"},
            {.name = "a key with a g", .args = {"g" + kKey.substr(1)}, .status = 2,
             .err = "Proposal key must be 64 hexadecimal characters.\n"},
            {.name = "an empty typed key", .script = {{key_prompt, ""}}, .status = 2,
             .err = "Proposal key must be 64 hexadecimal characters.\n"},
            {.name = "yeah", .args = {kKey, "yeah"}, .status = 2, .err = "Vote must be yes or no.\n"},
            {.name = "2", .args = {kKey, "2"}, .status = 2, .err = "Vote must be yes or no.\n"},
            {.name = "an empty vote", .args = {kKey}, .script = {{vote_prompt, ""}}, .status = 2,
             .err = "Vote must be yes or no.\n"},
            {.name = "a fee argument below the minimum", .args = {kKey, "y", "0.5"}, .status = 2,
             .err = "Transaction fee must be at least 1.00000000.\n"},
        });
}

// Adds two inputs to those of the proposal vote: a document that is hashed, and a location that is
// stored as text in a field of fixed width.
TEST_F(MakerPrograms, ActivationVoteCarriesTheImplementationAndItsPlace) {
  const std::string doc = document_.string();
  const std::string fee_prompt = "Please enter the activation-vote transaction fee [1.00000000]: ";
  const std::string location_prompt = "Please enter the repository location of the implementation document: ";
  const std::string vote_prompt = "Vote to activate this implementation (yes/no): ";
  const std::string place = "https://example.org/impl v2";
  // The location is stored as 100 bytes, filled up with spaces at the end. The space inside the
  // text stays where it is.
  std::string padded = place;
  padded.resize(100, ' ');
  // Fills the field exactly. One more byte makes the refused case, so the pair fixes the limit
  // from both sides.
  const std::string hundred(100, 'a');
  // The last location case is 102 bytes long and not ASCII, and expects the ASCII message, which
  // fixes that this check precedes the one of length. A location of two spaces counts as empty, so
  // it is trimmed before the test. Digits are no votes in this maker, whereas the proposal vote
  // takes "0". The short key is given alone and still ends the run, so the key is judged before
  // the document is asked for.
  check(kActivationVote,
        {
            {.name = "all as arguments",
             .args = {kUpperKey, doc, place, "y", "3"},
             .script = with_wallet({}),
             .members = {{"txtype", Value(202)}, {"proposal_key", Value(kKey)},
                         {"development_hash", Value(digest_of(document_))},
                         {"development_location", Value(padded)}, {"vote", Value(1)},
                         {"txfee", Value(300'000'000)}}},
            {.name = "typed, a location of exactly 100 bytes, no",
             .script = with_wallet({{"Please enter the approved proposal key: ", kKey},
                                    {"Please enter the path to the implementation document: ",
                                     empty_document_.string()},
                                    {location_prompt, hundred},
                                    {vote_prompt, "NO"},
                                    {fee_prompt, ""}}),
             .members = {{"development_hash", Value(chain::crypto::skein_hex(std::string_view()))},
                         {"development_location", Value(hundred)}, {"vote", Value(0)},
                         {"txfee", Value(100'000'000)}}},
            {.name = "six arguments", .args = {kKey, doc, place, "y", "1", "x"}, .status = 2,
             .out = "Usage: ./enable_ballot_maker <proposal_key> <implementation_file> <development_location> "
                    "<yes|no> [txfee]\n"},
            {.name = "a short key", .args = {kKey.substr(2)}, .status = 2,
             .err = "Proposal key must be 64 hexadecimal characters.\n"},
            {.name = "a missing document", .args = {kKey, (docs_ / "missing").string()}, .status = 1,
             .err = "Could not read implementation document: "},
            {.name = "an empty location", .args = {kKey, doc}, .script = {{location_prompt, "  "}}, .status = 2,
             .err = "Development document location cannot be empty.\n"},
            {.name = "101 bytes", .args = {kKey, doc, hundred + "b"}, .status = 2,
             .err = "Development document location cannot exceed 100 bytes.\n"},
            {.name = "not ASCII, even when also too long", .args = {kKey, doc, hundred + "\xc3\xa9"}, .status = 2,
             .err = "Development document location must contain only ASCII characters.\n"},
            {.name = "1 is no vote here", .args = {kKey, doc, place, "1"}, .status = 2,
             .err = "Vote must be yes or no.\n"},
            {.name = "a fee argument of no number", .args = {kKey, doc, place, "y", "nan"}, .status = 2,
             .err = "Please enter a valid transaction fee.\n"},
        });
}

// Each refusal ends the run at the question it concerns, so a script shows by its length how far
// the dialogue got.
TEST_F(MakerPrograms, BurnRefusesTheBaseCoin) {
  const std::string asset = "Please enter the token or NFT name you wish to burn: ";
  const std::string series = "Please enter the NFT series number to burn, or 0 for standard tokens / 1of1 NFTs: ";
  const std::string amount = "Please enter the burn amount: (use 1.0 for NFTs) ";
  const std::string fee = "Please enter the amount for the fee: (eg. 0.0001, minimum fee 0.00010000): ";
  // Builds the full dialogue of an accepted burn: asset, series, amount, fee, then the wallet. The
  // refused cases write out their shorter scripts by hand.
  const auto answers = [&](std::string a, std::string s, std::string v, std::string f) {
    return with_wallet({{asset, a}, {series, s}, {amount, v}, {fee, f}});
  };
  // The expected form of "  My Token 7 ": spaces removed inside as well as outside, letters
  // lower-cased, then filled with spaces to 15 bytes.
  std::string token = "mytoken7";
  token.resize(15, ' ');
  // The fee "0.00001" becomes 1,000 units and is accepted although the prompt names a minimum of
  // 10,000 units. The base coin is refused right after the name, before a series is asked for, and
  // also when typed with spaces and a capital. The series 4294967296 is 2 to the power of 32, the
  // first value a 32-bit field can't hold. Refusals of the name appear on the terminal, those of
  // the numbers on standard error.
  check(kBurn,
        {
            {.name = "a token, its name normalised; a fee below the shown minimum",
             .script = answers("  My Token 7 ", "0", "2.5", "0.00001"),
             .members = {{"txtype", Value(10)}, {"coin", Value(token)}, {"nft_series", Value(0)},
                         {"value", Value(250'000'000)}, {"txfee", Value(1'000)}},
             .settings = true},
            {.name = "an NFT of a series", .script = answers("ABC", "+7", "1.0", "0.0001"),
             .members = {{"coin", Value("abc            ")}, {"nft_series", Value(7)}, {"value", Value(100'000'000)}},
             .settings = true},
            {.name = "the base coin", .script = {{asset, " Vekt "}}, .status = 2,
             .out = "Base coin cannot be burned with this transaction type.\n", .settings = true},
            {.name = "a name of two letters", .script = {{asset, "ab"}}, .status = 2,
             .out = "Burn asset must normalize to 3-15 alphanumeric characters.\n", .settings = true},
            {.name = "a name with a hyphen", .script = {{asset, "tok-en"}}, .status = 2,
             .out = "Burn asset must normalize to 3-15 alphanumeric characters.\n", .settings = true},
            {.name = "a series beyond 32 bits", .script = {{asset, "abc"}, {series, "4294967296"}}, .status = 2,
             .err = "Please enter a valid NFT series number.", .settings = true},
            {.name = "a negative amount is refused, not zero", .script = {{asset, "abc"}, {series, "0"}, {amount, "-3"}},
             .status = 2, .err = "Please enter a valid amount.", .settings = true},
            {.name = "a fee of no number", .script = {{asset, "abc"}, {series, "0"}, {amount, "1"}, {fee, "abc"}},
             .status = 2, .err = "Please enter a valid fee.", .settings = true},
        });
}

// No question asks for the address the name is meant for; the file ties the name to the address of
// the wallet that signs.
TEST_F(MakerPrograms, VanityNameOfTheWalletsOwnAddress) {
  const std::string name = "Enter the vanity name to register (letters only, up to 20 characters): ";
  const std::string fee = "Please enter the vanity registration fee: (e.g. 1.0, minimum fee 5.00000000): ";
  // The field is 25 bytes: up to 20 letters and the 5 of ".vekt". Unlike the other names it is
  // filled from the left, so "Alice" becomes 15 spaces followed by "alice.vekt". The fee 5.1 has
  // no exact binary fraction, so it would reveal a unit lost in floating point; 510,000,000 is
  // expected. Arguments are taken as a pair, which is why a single one gives the usage text. The
  // name with 21 letters comes with the bad fee "x" and expects the name's message, so the name is
  // checked first.
  check(kVanity,
        {
            {.name = "a short name right-aligned, lower-cased", .script = with_wallet({{name, "  Alice "}, {fee, "5"}}),
             .members = {{"txtype", Value(12)}, {"vanity_address", Value(std::string(15, ' ') + "alice.vekt")},
                         {"txfee", Value(500'000'000)}}},
            {.name = "twenty letters as arguments, a fee computed exactly",
             .args = {"ABCDEFGHIJKLMNOPQRST", "5.1"},
             .script = with_wallet({}),
             .members = {{"vanity_address", Value("abcdefghijklmnopqrst.vekt")}, {"txfee", Value(510'000'000)}}},
            {.name = "one argument", .args = {"alice"}, .status = 2, .out = "Usage: ./alias_maker <vanity_name> <txfee>\n"},
            {.name = "three arguments", .args = {"alice", "1", "x"}, .status = 2,
             .out = "Usage: ./alias_maker <vanity_name> <txfee>\n"},
            {.name = "21 letters", .args = {std::string(21, 'a'), "x"}, .status = 2,
             .err = "Vanity names must be 1-20 letters only.\n"},
            {.name = "a digit", .script = {{name, "alice7"}}, .status = 2, .err = "Vanity names must be 1-20 letters only.\n"},
            {.name = "a space inside", .script = {{name, "al ice"}}, .status = 2,
             .err = "Vanity names must be 1-20 letters only.\n"},
            {.name = "empty", .script = {{name, ""}}, .status = 2, .err = "Vanity names must be 1-20 letters only.\n"},
            {.name = "a fee of no number", .args = {"alice", "word"}, .status = 2, .err = "Please enter a valid fee."},
        });
}

// Both makers ask for whole tokens but write units, multiplying the count by 100,000,000.
TEST_F(MakerPrograms, TokensCreatedAndIssuedInWholeTokens) {
  const std::string create = "Please enter the ticker / token name you wish to create. This can be 3 to 15 "
                             "characters and must be 100% unique. First come first serve: ";
  const std::string amount = "Please enter the amount of coins or tokens to create: (eg. 1, 1000, 100000, etc): ";
  const std::string cap = "Should this token have a hard cap? Enter 1 for yes or 0 for no: ";
  const std::string fee = "Please enter the amount for the fee: (eg. 500, minimum fee 500.00000000): ";
  std::string gold = "goldcoin2";
  gold.resize(15, ' ');
  // The largest count whose units stay within the largest amount, and one more.
  const std::string largest = std::to_string(9'223'372'036'854'775'807ULL / 100'000'000);
  // The division gives 92,233,720,368 tokens. One token more makes 9,223,372,036,900,000,000
  // units, past the largest signed 64-bit value of 9,223,372,036,854,775,807, so it has to be
  // refused instead of wrapping round.
  const std::string beyond = std::to_string(9'223'372'036'854'775'807ULL / 100'000'000 + 1);
  // Counts are read as whole numbers: "+5" gives 500,000,000 units, but "5.0" is refused. The cap
  // accepts "01" as 1. The caps 2 and 256 fail in different ways: 2 is read and then found out of
  // range, with a message on the terminal, while 256 is refused as a number, on standard error,
  // and so can't wrap to 0 in one byte. The fee 123456.789 has more digits than a float can hold
  // and must still come out as 12,345,678,900,000.
  check(kCreateToken,
        {
            {.name = "a capped token",
             .script = with_wallet({{create, "  Gold Coin 2 "}, {amount, "+5"}, {cap, "01"}, {fee, "0.0001"}}),
             .members = {{"txtype", Value(3)}, {"ticker", Value(gold)}, {"number", Value(500'000'000)},
                         {"hard_limit", Value(1)}, {"txfee", Value(10'000)}}},
            {.name = "the largest count, exactly; a fee past single precision exactly",
             .script = with_wallet({{create, "abc"}, {amount, largest}, {cap, "0"}, {fee, "123456.789"}}),
             .members = {{"number", Value(std::stoull(largest) * 100'000'000)}, {"hard_limit", Value(0)},
                         {"txfee", Value(12'345'678'900'000)}}},
            {.name = "a ticker with an underscore", .script = {{create, "A_B"}}, .status = 2,
             .out = "Ticker must normalize to 3-15 alphanumeric characters.\n"},
            {.name = "an empty ticker", .script = {{create, ""}}, .status = 2,
             .out = "Ticker must normalize to 3-15 alphanumeric characters.\n"},
            {.name = "a fraction of a token", .script = {{create, "abc"}, {amount, "5.0"}}, .status = 2,
             .err = "Please enter a valid token amount."},
            {.name = "a count whose units pass the largest amount", .script = {{create, "abc"}, {amount, beyond}},
             .status = 2, .err = "Please enter a valid token amount."},
            {.name = "a cap of 2", .script = {{create, "abc"}, {amount, "1"}, {cap, "2"}}, .status = 2,
             .out = "hard_limit must be 1 or 0.\n"},
            {.name = "a cap of 256", .script = {{create, "abc"}, {amount, "1"}, {cap, "256"}}, .status = 2,
             .err = "Please enter 1 or 0."},
            {.name = "a fee of nan", .script = {{create, "abc"}, {amount, "1"}, {cap, "1"}, {fee, "nan"}}, .status = 2,
             .err = "Please enter a valid value."},
        });
  const std::string issue = "Please enter the ticker / token name you wish to issue more of: ";
  const std::string more = "Please enter the amount of additional tokens to issue: ";
  const std::string issue_fee = "Please enter the amount for the fee: (eg. 0.0001, minimum fee 100.00000000): ";
  // A count of 0 is accepted and written as 0. The ticker goes through the same normalising as at
  // creation, "a b c" becoming "abc" and 12 spaces, and 16 letters are one too many. The fee of
  // 2.5 lies below the 100 shown in the prompt and is taken as typed.
  check(kIssueToken,
        {
            {.name = "more of a token",
             .script = with_wallet({{issue, "a b c"}, {more, "0"}, {issue_fee, "2.5"}}),
             .members = {{"txtype", Value(11)}, {"ticker", Value("abc            ")}, {"number", Value(0)},
                         {"txfee", Value(250'000'000)}}},
            {.name = "a ticker of 16 letters", .script = {{issue, std::string(16, 'a')}}, .status = 2,
             .out = "Ticker must normalize to 3-15 alphanumeric characters.\n"},
            {.name = "a negative count", .script = {{issue, "abc"}, {more, "-5"}}, .status = 2,
             .err = "Please enter a valid token amount."},
            {.name = "a count past the largest amount", .script = {{issue, "abc"}, {more, beyond}}, .status = 2,
             .err = "Please enter a valid token amount."},
        });
}

// Both makers ask for the contract first and check only its form, 64 hexadecimal digits; the
// random-looking test key passes although it names no contract.
TEST_F(MakerPrograms, LoanPaymentAndClaimNameAWellFormedContract) {
  const std::string contract = "Please enter the loan contract hash: ";
  const std::string pay = "Please enter the payment amount: (eg. 12.5): ";
  const std::string tip = "Please enter the miner tip: (must be at least 1% of payment amount): ";
  const std::string fee = "Please enter the amount for the fee: (eg. 0.001, minimum fee 0.01000000): ";
  // "12.5" becomes 1,250,000,000 units and the tip "0.125", one hundredth of it, 12,500,000. A fee
  // of 0 is accepted. The negative payment has to end the run with a message, as the amount must
  // not be clamped to 0 and signed. The expected error texts are beginnings only, since check
  // looks for them anywhere in standard error.
  check(kLoanPayment,
        {
            {.name = "a payment with its tip, the hash in lower case",
             .script = with_wallet({{contract, " " + kUpperKey + " "}, {pay, "12.5"}, {tip, "0.125"}, {fee, "0"}}),
             .members = {{"txtype", Value(8)}, {"payback_amount", Value(1'250'000'000)},
                         {"contract_hash", Value(kKey)}, {"tip", Value(12'500'000)}, {"txfee", Value(0)}}},
            {.name = "an empty hash", .script = {{contract, ""}}, .status = 2,
             .err = "Loan contract hash must be 64 hexadecimal characters.\n"},
            {.name = "a hash of 63 digits", .script = {{contract, kKey.substr(1)}}, .status = 2,
             .err = "Loan contract hash must be 64 hexadecimal characters.\n"},
            {.name = "a negative payment is refused, not zero", .script = {{contract, kKey}, {pay, "-3"}},
             .status = 2, .err = "Please enter a valid amount"},
            {.name = "a tip of no number", .script = {{contract, kKey}, {pay, "1"}, {tip, "x"}}, .status = 2,
             .err = "Please enter a valid amount"},
            {.name = "a fee of inf", .script = {{contract, kKey}, {pay, "1"}, {tip, "0"}, {fee, "inf"}},
             .status = 2, .err = "Please enter a valid fee"},
        });
  const std::string claim_fee = "Please enter the amount for the fee: (eg. 1.0, minimum fee 3.00000000): ";
  // An empty answer to the fee is refused here, whereas the voting makers take it as their
  // default. The accepted fee of 2.5 is below the 3 shown in the prompt.
  check(kCollateralClaim,
        {
            {.name = "a claim below the shown minimum fee",
             .script = with_wallet({{contract, kUpperKey}, {claim_fee, "2.5"}}),
             .members = {{"txtype", Value(9)}, {"contract_hash", Value(kKey)}, {"txfee", Value(250'000'000)}}},
            {.name = "a hash with a g", .script = {{contract, "g" + kKey.substr(1)}}, .status = 2,
             .err = "Loan contract hash must be 64 hexadecimal characters.\n"},
            {.name = "an empty fee", .script = {{contract, kKey}, {claim_fee, ""}}, .status = 2,
             .err = "Please enter a valid fee"},
        });
}

// The text fields have widths in bytes, not letters, and the tables test each width at its limit
// and just past it.
TEST_F(MakerPrograms, MarketingReportInFieldsOfTheirWidth) {
  // In the order the maker asks them, because the answers are matched to these by position. A
  // question added to the maker in between needs its entry at the same place.
  const std::vector<std::string> prompts = {
      "What is the id number of your campaign? ",
      "What type of campaign is this? banner, social, or text: ",
      "Enter a keyword, can be up to 40 characters: ",
      "Enter the location the ad was displayed, can be up to 100 characters: ",
      "How many times was the ad viewed? (0 to 255): ",
      "How many times was the ad clicked? (0 to 255): ",
      "What is the value of each impression? (1.25): ",
      "What is the value of each click? (1.25): ",
      "Please enter the amount for the fee: (e.g., 0.001, minimum fee 1.00000000): "};
  // The first answers of `answers`, each after its prompt.
  const auto answering = [&](const std::vector<std::string>& answers) {
    // A list shorter than the prompts makes a dialogue that stops at the answer to be refused.
    // There may be at most as many answers as prompts, since the index isn't checked against them.
    std::vector<Exchange> script;
    for (std::size_t i = 0; i < answers.size(); ++i) script.push_back({prompts[i], answers[i]});
    return script;
  };
  // Fills up to a width counted in bytes. resize would also cut a longer text, so this is for
  // texts no longer than their field.
  const auto pad = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  // "é" is two bytes: three of them fill the 6-byte field exactly.
  const std::string wide = "\xc3\xa9\xc3\xa9\xc3\xa9";
  // Worths are stored in hundredths: "1.25" gives 125 and "655.35" gives 65,535, the most that 16
  // bits hold, so "655.36" is refused. "0.999" is refused too, not rounded to 100. The keyword of
  // 40 letters a and one of two bytes is 41 letters but 42 bytes, and fails on the bytes. An empty
  // location is allowed and becomes 100 spaces. The keyword keeps its capitals and inner space,
  // unlike a ticker. Views stop at 255, so 256 is refused.
  check(kMarketing,
        {
            {.name = "a report, its worths in exact hundredths",
             .script = with_wallet(answering({"+42", "text", "Shoes Red", "example.org/page", "255", "0", "655.35",
                                               "1.25", "0.001"})),
             .members = {{"txtype", Value(5)}, {"campaign", Value(42)}, {"ad_type", Value("text  ")},
                         {"keyword", Value(pad("Shoes Red", 40))}, {"displayed", Value(pad("example.org/page", 100))},
                         {"impression", Value(255)}, {"click", Value(0)}, {"impression_value", Value(65'535)},
                         {"click_value", Value(125)}, {"txfee", Value(100'000)}}},
            {.name = "fields of exactly their width, empty fields",
             .script = with_wallet(answering({"0", "banner", std::string(40, 'k'), "", "1", "2", "0", "0.5", "1"})),
             .members = {{"ad_type", Value("banner")}, {"keyword", Value(std::string(40, 'k'))},
                         {"displayed", Value(std::string(100, ' '))}, {"click_value", Value(50)}}},
            {.name = "an ad type one byte too wide", .script = answering({"1", "banners"}), .status = 2,
             .err = "The campaign type can be at most 6 bytes.\n"},
            {.name = "three two-byte letters fill the 6-byte field", .script = with_wallet(answering(
                 {"1", wide, "k", "d", "0", "0", "0", "0", "1"})),
             .members = {{"ad_type", Value(wide)}}},
            {.name = "a keyword of 41 letters in 42 bytes", .script = answering({"1", "text", std::string(40 * 1, 'a') + "\xc3\xa9"}),
             .status = 2, .err = "The keyword can be at most 40 bytes.\n"},
            {.name = "a location of 101 bytes", .script = answering({"1", "text", "k", std::string(101, 'd')}),
             .status = 2, .err = "The location can be at most 100 bytes.\n"},
            {.name = "a campaign of no number", .script = answering({"-1"}), .status = 2, .err = "Please enter a valid number"},
            {.name = "256 views", .script = answering({"1", "text", "k", "d", "256"}), .status = 2,
             .err = "Please enter a valid number"},
            {.name = "a worth past 655.35", .script = answering({"1", "text", "k", "d", "1", "1", "655.36"}),
             .status = 2, .err = "Please enter a valid number"},
            {.name = "a worth of thousandths", .script = answering({"1", "text", "k", "d", "1", "1", "0.999"}),
             .status = 2, .err = "Please enter a valid number"},
            {.name = "a negative worth", .script = answering({"1", "text", "k", "d", "1", "1", "1", "-2"}),
             .status = 2, .err = "Please enter a valid number"},
            {.name = "a fee of no number", .script = answering({"1", "text", "k", "d", "1", "1", "1", "1", "x"}),
             .status = 2, .err = "Please enter a valid value."},
        });
}

// The first answer decides the dialogue: a collection goes straight to the name, anything else
// shown here is first asked for its ownership type.
TEST_F(MakerPrograms, NftOneOfOneOrCollection) {
  const std::string kind = "Are you creating a 1/1 or a collection? ";
  const std::string owner = "Ownership type (indivisible/fractional, default indivisible): ";
  const std::string name = "Please enter the name for your NFT. This can be 3 to 15 characters and must be 100% "
                           "unique. First come first serve: ";
  const std::string cid = "Enter your IPFS CID for your NFT. This will be stored in a fixed 100 character field, "
                          "so shorter CIDs are padded with spaces: ";
  const std::string count = "Please enter the number of items in your collection, enter 1 for 1/1s: ";
  const std::string desc = "Enter your nft description, A max of 100 characters: ";
  const std::string fee = "Please enter the amount for the fee: (eg. 0.005, minimum fee 0.50000000): ";
  // Both long text fields, the CID and the description, are 100 bytes wide and filled with spaces
  // at the end.
  const auto pad = [](std::string text) {
    text.resize(100, ' ');
    return text;
  };
  // The word "collection" gives series 1 and no ownership question. With a capital C the answer
  // counts as a one-of-one: the ownership question appears and series is 0. "FRACTIONAL" is
  // accepted in capitals and gives 1, and an empty ownership answer lets the dialogue go on to the
  // name. The name is normalised as tickers are, "My Art 1" becoming "myart1" and 9 spaces. The
  // description of 99 letters plus one of two bytes makes 101 bytes and is refused.
  check(kCreateNft,
        {
            {.name = "a collection asks no ownership",
             .script = with_wallet({{kind, "collection"}, {name, "My Art 1"}, {cid, "bafy123"}, {count, "+50"},
                                    {desc, "Fifty prints"}, {fee, "0.5"}}),
             .members = {{"txtype", Value(4)}, {"series", Value(1)}, {"ownership_type", Value(0)},
                         {"nft_name", Value("myart1         ")}, {"item_ipfs", Value(pad("bafy123"))},
                         {"count", Value(50)}, {"desc", Value(pad("Fifty prints"))}, {"txfee", Value(50'000'000)}}},
            {.name = "a fractional one-of-one, fields of exactly 100 bytes",
             .script = with_wallet({{kind, "Collection"}, {owner, "FRACTIONAL"}, {name, "abc"},
                                    {cid, std::string(100, 'c')}, {count, "1"}, {desc, std::string(100, 'd')},
                                    {fee, "0"}}),
             .members = {{"series", Value(0)}, {"ownership_type", Value(1)}, {"item_ipfs", Value(std::string(100, 'c'))},
                         {"desc", Value(std::string(100, 'd'))}}},
            {.name = "a name with a hyphen", .script = {{kind, "1/1"}, {owner, ""}, {name, "my-art"}}, .status = 2,
             .out = "NFT name must normalize to 3-15 alphanumeric characters.\n"},
            {.name = "a CID of 101 bytes", .script = {{kind, "collection"}, {name, "abc"}, {cid, std::string(101, 'c')}},
             .status = 2, .err = "The IPFS CID can be at most 100 bytes.\n"},
            {.name = "a description of 99 letters in 101 bytes",
             .script = {{kind, "collection"}, {name, "abc"}, {cid, "c"}, {count, "1"},
                        {desc, std::string(99, 'd') + "\xc3\xa9"}},
             .status = 2, .err = "The description can be at most 100 bytes.\n"},
            {.name = "a negative count", .script = {{kind, "collection"}, {name, "abc"}, {cid, "c"}, {count, "-1"}},
             .status = 2, .err = "Please enter a valid number"},
        });
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
