// The offer check tools as child processes: an offer written as the first
// party's maker writes it, the second party's answers on standard input, and
// the counter-signed file in ./transactions read back as the node reads a
// submitted transaction; tampered, refused and misaddressed offers.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.hpp"
#include "chain/address.hpp"
#include "chain/keys.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/record_codec.hpp"
#include "chain/kinds/swap.hpp"
#include "client/scripted_node.hpp"
#include "client/tool_wallet.hpp"
#include "client/offer_file.hpp"
#include "client/transaction_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool_process.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using base::json::Object;
using base::json::Value;
using client::test::rule_key;

// The party that made the offer: lender in the loan, sender1 in the swap. Its key signs the
// offer's hash.
const chain::KeyPair& first_party() { return rule_key(2); }
std::string first_party_address() {
  return *chain::format_short_address(*chain::short_address_from_public_key(first_party().public_key));
}
// The second party, whose wallet the tool opens. It is loaded once and kept for later calls; the
// tests need its address for the terms and its public key to check signature2.
const client::LoadedWallet& own_wallet() {
  static const client::LoadedWallet wallet = *client::load_saved_wallet(kWalletKey, wallet_path());
  return wallet;
}

std::string upper_hex(std::string hex) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// One line of input per question, so n must match the number of questions the tool asks.
std::string yes(int n) {
  std::string answers;
  for (int i = 0; i < n; ++i) answers += "y\n";
  return answers;
}

// The offer file's text: the record's members, "hash" and "signature1".
std::string offer_text(Object members, const std::string& hash) {
  // The hash is stored as the caller gives it and signature1 is made over that same text. Altered
  // members therefore still come with a signature that fits their hash, and the tool must notice
  // that the hash no longer fits the terms. Members is a copy, so the caller's object stays
  // unchanged.
  members.set("hash", Value(hash));
  members.set("signature1", Value(chain::sign_with_wallet_key(hash, client::test::private_hex(first_party()))));
  return base::json::to_pretty(Value(std::move(members)));
}

// What one run leaves behind. The file is empty when the tool wrote nothing, which is how the
// refusal tests see that no counter-signed offer exists.
struct CheckRun {
  ToolRun tool;
  std::optional<std::string> file;  // the one file in ./transactions
};

// One run of `tool` on the offer in a fresh working folder.
CheckRun check_offer(const std::string& tool, const std::string& offer, const std::string& answers,
                const Settings& settings) {
  test::TempDir work;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the file.
  std::ofstream(work.path() / "offer.json") << offer;
  // The offer is named relative to the working folder passed as the last argument, which is also
  // where the tool creates its transactions folder.
  CheckRun r{run_tool(tool, {"offer.json"}, settings.env(), answers, work.path().string()), std::nullopt};
  const auto folder = work.path() / "transactions";
  // A refused offer may leave no folder at all, and listing a missing one would throw.
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path());
      // Read into memory here because the working folder lasts only as long as this call.
      r.file = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // The file must be named after the hash inside it, so an offer with hash H is saved as
      // H.json.
      EXPECT_EQ(entry.path().filename().string(), *base::json::parse(*r.file)->as_object()->find("hash")->as_string() +
                                                      ".json");
    }
  }
  return r;
}

// What the node makes of the counter-signed file: its record, through the
// JSON transaction builder of the broadcast path.
template <class Tx, class Decode>
Tx as_submitted(const std::string& file, Decode decode) {
  // Parses the file, builds the binary record from it and decodes that, so the callers compare
  // what a node would hold rather than the JSON text.
  auto value = base::json::parse(file);
  EXPECT_TRUE(value);
  auto record = client::create_transaction_from_json(*value);
  EXPECT_TRUE(record) << record.error();
  // The decoders take the record without its first byte.
  auto tx = decode(base::ByteView(*record).subspan(1));
  EXPECT_TRUE(tx) << tx.error();
  return *tx;
}

// Amounts count units of 0.00000001, as the expected prompts show: 150'000'000 is 1.5 gold,
// 300'000'000 is 3 VEKT and a fee of 10'000 is 0.0001 VEKT. Names are padded with blanks, which
// these prompts leave out. The borrower is the tool's own wallet, without which the offer would be
// refused as misaddressed.
chain::UnsignedLoanContractTransaction loan_terms() {
  chain::UnsignedLoanContractTransaction c;
  c.timestamp = 1'700'000'000;
  c.loan_coin = "VEKT           ";
  // Doubles of this size are 16 apart, so a detour through one would give 123'456'789'012'345'680
  // and change both the prompt and the hash.
  c.loan_amount = 123'456'789'012'345'678;  // not exact as a double
  c.lender = first_party_address();
  c.collateral = "gold                 ";
  c.collateral_amount = 150'000'000;
  c.borrower = own_wallet().short_address;
  c.payment_period = "m";
  c.payment_number = 12;
  c.payment_amount = 1;
  c.grace_period = 2;
  c.max_late_value = 300'000'000;
  c.txfee = 10'000;
  return c;
}

// One answer for each of the ten prompts listed in the test below. A new question in the tool
// needs this count and that list changed together.
constexpr int kLoanQuestions = 10;

TEST(CreditSealCheck, CounterSignsAnOfferWhoseHashIsItsTerms) {
  const Settings settings(SettingsValues{});
  const auto terms = loan_terms();
  // Computed here from the serialized terms, independently of the tool, which has to reach the
  // same hash from the JSON members.
  const std::string hash = chain::json_hash(chain::serialize_unsigned_loan_contract(terms));

  const CheckRun r = check_offer("credit_seal_check", offer_text(client::loan_contract_members(terms), hash), yes(kLoanQuestions), settings);
  ASSERT_EQ(r.tool.status, 0) << r.tool.out << r.tool.err;
  ASSERT_TRUE(r.file);
  // The tool ends its output with the saved file's exact text and a newline.
  EXPECT_TRUE(r.tool.out.ends_with(*r.file + "\n"));
  // Every term, the amounts exactly.
  for (const std::string& shown : std::vector<std::string>{
       "Are you expecting to receive 1234567890.12345678 VEKT? (yes/no): ",
        "Are you willing to lock 1.5 gold as collateral? (yes/no): ",
        "Do you agree that payments should be made monthly? (yes/no): ",
        "Do you agree that this loan requires 12 total payments? (yes/no): ",
        "Do you agree that each payment should be 0.00000001 VEKT? (yes/no): ",
        "Do you agree that 2 missed payments allows the lender to claim the collateral? (yes/no): ",
        "Do you agree that being 3 VEKT behind allows the lender to claim the collateral? (yes/no): ",
        "Do you agree that this loan begins on 2023-11-1",  // the day depends on the zone
        std::string("Do you agree that the lender wallet is ") + first_party_address() + "? (yes/no): ",
        "Do you agree that the contract's transaction fee is 0.0001 VEKT? (yes/no): "})
    EXPECT_NE(r.tool.out.find(shown), std::string::npos) << shown;

  // The decoded loan also carries the hash and signatures. The cast below views only the unsigned
  // part, so the comparison covers the terms alone.
  const auto submitted = as_submitted<chain::LoanContractTransaction>(
      *r.file, [](base::ByteView b) { return chain::loan_contract_from_bytes(b); });
  EXPECT_EQ(static_cast<const chain::UnsignedLoanContractTransaction&>(submitted), terms);
  // Counter-signing must leave the hash as the first party signed it, or signature1 would no
  // longer belong to the contract.
  EXPECT_EQ(chain::loan_contract_tx_hash(submitted), hash);
  // signature2 covers the same hash text as signature1, but under the second party's key.
  EXPECT_TRUE(chain::verify_signature_hex(hash, submitted.signature2, own_wallet().public_key));
}

TEST(CreditSealCheck, RefusesWithoutAFile) {
  const Settings settings(SettingsValues{});
  const auto terms = loan_terms();
  const std::string hash = chain::json_hash(chain::serialize_unsigned_loan_contract(terms));
  const std::string good = offer_text(client::loan_contract_members(terms), hash);
  Object tampered = client::loan_contract_members(terms);
  // One unit more under the old hash. As doubles both amounts would be equal, so the refusal also
  // shows that the amount is read exactly.
  tampered.set("loan_amount", Value(terms.loan_amount + 1));
  auto other_borrower = terms;
  other_borrower.borrower = first_party_address();
  // Hashed again for the changed borrower, so the offer is consistent in itself and only its
  // addressee is wrong.
  const std::string misaddressed_hash = chain::json_hash(chain::serialize_unsigned_loan_contract(other_borrower));

  // An offer refused, a term declined: refused input (2); a file that is no
  // offer at all: no result (1).
  struct Case {
    std::string what, offer, answers, out;
    // Rows that leave out the last value expect 2; the two unreadable files set 1.
    int status = 2;
  };
  // In the wrong-wallet message, "Expected" is the address the offer names and "found" is the
  // wallet that was opened. In the refused-term row, "yess" is not accepted as an answer and the
  // following "no" declines.
  const std::vector<Case> cases = {
      {"tampered amount", offer_text(tampered, hash), yes(kLoanQuestions),
       "Signing transaction failed. The included hash was incorrect.\n"},
      {"upper-case hash", offer_text(client::loan_contract_members(terms), upper_hex(hash)), yes(kLoanQuestions),
       "Signing transaction failed. The included hash was incorrect.\n"},
      {"another borrower", offer_text(client::loan_contract_members(other_borrower), misaddressed_hash), yes(kLoanQuestions),
       "Transaction is not valid for your wallet address. Expected " + first_party_address() + " found " +
           own_wallet().short_address + "\n"},
      {"a term refused", good, "y\nyess\nno\n", "Invalid input, please enter 'yes' or 'no'\n"},
      {"no answers", good, "", "Failed to read visible input: Input cancelled\n"},  // the end of the input
      {"not JSON", "{\"timestamp\": ", yes(kLoanQuestions), "Error parsing JSON in file: offer.json\n", 1},
      {"not UTF-8", "{\"loan_coin\": \"\xff\"}", yes(kLoanQuestions), "Error reading file: offer.json\n", 1},
  };
  for (const Case& c : cases) {
    const CheckRun r = check_offer("credit_seal_check", c.offer, c.answers, settings);
    EXPECT_EQ(r.tool.status, c.status) << c.what << "\n" << r.tool.out << r.tool.err;
    // Both streams are searched together, because the rows do not say which one carries the
    // message.
    EXPECT_NE((r.tool.out + r.tool.err).find(c.out), std::string::npos) << c.what << "\n" << r.tool.out << r.tool.err;
    EXPECT_FALSE(r.file) << c.what;
  }
  // The refusal at the third term asks nothing after it.
  const CheckRun refused = check_offer("credit_seal_check", good, "y\nyess\nno\ny\ny\n", settings);
  EXPECT_TRUE(refused.tool.out.ends_with("(yes/no): Transaction is not valid\n")) << refused.tool.out;
  EXPECT_EQ(refused.tool.out.find("total payments"), std::string::npos);

  // A second argument is refused even when it looks like an option.
  const ToolRun usage = run_tool("credit_seal_check", {"a.json", "--config"}, settings.env());
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "Usage: ./credit_seal_check <path/to/file.json>\n");
}

// The second party receives value1 and gives value2, so it is asked about 2.5 vekt coming in and
// 0.00000007 mycoin going out, with its own fee and tip (txfee2, tip2). The four fees and tips all
// differ, so showing the wrong side's would fail the test. The offer expires 86'400 seconds, one
// day, after it was made.
chain::UnsignedSwapTransaction swap_terms() {
  chain::UnsignedSwapTransaction s;
  s.timestamp = 1'700'000'000;
  s.offer_expiration = 1'700'086'400;
  s.ticker1 = "VEKT           ";
  s.value1 = 250'000'000;
  s.ticker2 = "mycoin         ";  // other assets in lower case, as the node keeps them
  s.nft_series2 = 0;
  s.value2 = 7;
  s.sender1 = first_party_address();
  s.sender2 = own_wallet().short_address;
  s.tip1 = 1;
  s.tip2 = 2;
  s.txfee1 = 3;
  s.txfee2 = 20'000;
  return s;
}

// The offer's members with its tickers as the first party typed them.
Object swap_members(const chain::UnsignedSwapTransaction& s, std::string ticker1, std::string ticker2) {
  // Only the ticker texts are replaced. The hash in the offer still comes from the padded tickers
  // of the terms, so the tool must normalize what was typed before it compares.
  Object o = client::swap_members(s);
  o.set("ticker1", Value(std::move(ticker1)));
  o.set("ticker2", Value(std::move(ticker2)));
  return o;
}

// Receive, send, fee, tip, the other wallet and the date: one answer each.
constexpr int kSwapQuestions = 6;

TEST(TradeSealCheck, CounterSignsASwapOfATokenWithTheTickersTheNodeKeeps) {
  const Settings settings(SettingsValues{});
  const auto terms = swap_terms();
  const std::string hash = chain::json_hash(chain::serialize_unsigned_swap(terms));
  // Tickers typed in another case or with blanks still name the same assets.
  for (const auto& [ticker1, ticker2] : std::vector<std::pair<std::string, std::string>>{
           {terms.ticker1, terms.ticker2}, {" Vekt ", "MyCoin"}, {"vekt", "my coin"}}) {
    // The hash is given with a blank on each side, which the tool must also tolerate.
    const CheckRun r = check_offer("trade_seal_check", offer_text(swap_members(terms, ticker1, ticker2), " " + hash + " "),
                              yes(kSwapQuestions), settings);
    ASSERT_EQ(r.tool.status, 0) << ticker2 << "\n" << r.tool.out << r.tool.err;
    ASSERT_TRUE(r.file);
    // The same prompts are expected in every round, however the tickers were typed. The date stops
    // at "2023-11-1" because 1'700'000'000 is late on 14 November in UTC and already the 15th in
    // zones further east.
    for (const std::string& shown :
         std::vector<std::string>{"Are you expecting to receive 2.5 vekt? (yes/no): ", "Are you expecting to send 0.00000007 mycoin? (yes/no): ",
          "Are you willing to spend 0.0002 VEKT            in fees? (yes/no): ",
          "Are you willing to tip 0.00000002 mycoin? (yes/no): ",
          std::string("Do you agree that the other party's wallet is ") + first_party_address() + "? (yes/no): ",
          "Do you agree that this offer was made on 2023-11-1"})
      EXPECT_NE(r.tool.out.find(shown), std::string::npos) << shown << "\n" << r.tool.out;
    const auto submitted =
        as_submitted<chain::SwapTransaction>(*r.file, [](base::ByteView b) { return chain::swap_from_bytes(b); });
    // Equality with the terms shows that the typed spelling does not survive into the submitted
    // record.
    EXPECT_EQ(static_cast<const chain::UnsignedSwapTransaction&>(submitted), terms) << ticker2;
    EXPECT_EQ(chain::swap_tx_hash(submitted), hash);
    EXPECT_TRUE(chain::verify_signature_hex(hash, submitted.signature2, own_wallet().public_key));
  }
}

TEST(TradeSealCheck, RefusesWithoutAFile) {
  const Settings settings(SettingsValues{});
  const auto terms = swap_terms();
  const std::string hash = chain::json_hash(chain::serialize_unsigned_swap(terms));
  Object tampered = swap_members(terms, terms.ticker1, terms.ticker2);
  // The terms were hashed with a value2 of 7, so 8 breaks the match.
  tampered.set("value2", Value(std::uint64_t{8}));
  Object misaddressed = swap_members(terms, terms.ticker1, terms.ticker2);
  // The hash is left stale on purpose: the refusal must name the wallet, which shows that the
  // addressee is checked before the hash.
  misaddressed.set("sender2", Value(first_party_address()));
  auto bad_sender = terms;
  bad_sender.sender1 = "nobody";

  struct Case {
    std::string what, offer, answers, out;
    bool asked;      // whether the terms were shown
    int status = 2;  // an offer refused or a term declined
  };
  // The asked column fixes the order of the checks. A wrong addressee or a malformed sender ends
  // the run before any question, while ticker and hash errors appear only after the questions have
  // been answered. In the fee row, the third answer is the refusal.
  const std::vector<Case> cases = {
      {"tampered amount", offer_text(tampered, hash), yes(kSwapQuestions),
       "Signing transaction failed. The included hash was incorrect.\n", true},
      {"another wallet", offer_text(misaddressed, hash), yes(kSwapQuestions),
       "Transaction is not valid for your wallet address. Expected " + first_party_address() + " found " +
           own_wallet().short_address + "\n",
       false},
      {"ticker too short", offer_text(swap_members(terms, terms.ticker1, "ab"), hash), yes(kSwapQuestions),
       "Ticker2 must be the base coin or normalize to 3-15 alphanumeric characters.\n", true},
      {"ticker with a hyphen", offer_text(swap_members(terms, "my-coin", terms.ticker2), hash), yes(kSwapQuestions),
       "Ticker1 must be the base coin or normalize to 3-15 alphanumeric characters.\n", true},
      {"the fee refused", offer_text(swap_members(terms, terms.ticker1, terms.ticker2), hash), "y\ny\nn\n",
       "Transaction is not valid\n", true},
      {"not an address", offer_text(swap_members(bad_sender, terms.ticker1, terms.ticker2), hash),
       yes(kSwapQuestions), "sender1 wallet invalid: Invalid wallet address.\n", false, 1},
  };
  for (const Case& c : cases) {
    const CheckRun r = check_offer("trade_seal_check", c.offer, c.answers, settings);
    EXPECT_EQ(r.tool.status, c.status) << c.what << "\n" << r.tool.out << r.tool.err;
    EXPECT_TRUE(r.tool.out.ends_with(c.out)) << c.what << "\n" << r.tool.out;
    // "Are you" opens several of the questions, so finding it in the output means the terms were
    // put to the user.
    EXPECT_EQ(r.tool.out.find("Are you") != std::string::npos, c.asked) << c.what;
    EXPECT_FALSE(r.file) << c.what;
  }
  const ToolRun usage = run_tool("trade_seal_check", {}, settings.env());
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "Usage:./trade_seal_check <path/to/file.json>\n");
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
