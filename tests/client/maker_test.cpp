// The maker skeleton: exact amounts against the binary-float results a
// float parse would give, tickers, the transaction file on disk, and whole
// runs of a small transfer maker on a pseudo-terminal (answers typed or
// given as arguments, refusals, fatal answers, the wallet steps).
#include "client/maker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "base/json.hpp"
#include "chain/keys.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "client/tool_wallet.hpp"
#include "client/transaction_builder.hpp"
#include "support/pty_dialogue.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::client {
namespace {

using test::Exchange;
using test::PtySession;

// Passed where a test wants the full unsigned range, because the default limit of to_base_units is
// the signed maximum, 9,223,372,036,854,775,807.
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// One answer text with its outcome. The loop reads `why` only when `units` is empty, so the {} in
// accepted rows has no effect, and float_result appears only in failure messages.
struct AmountCase {
  std::string text;
  std::optional<std::uint64_t> units;  // the exact result, or refused with `why`
  AmountRefusal why = AmountRefusal::NotANumber;
  // What a binary-float parse gives (double; single where marked), for the record.
  std::string float_result = "";
};

TEST(MakerAmounts, ExactUnitsBesideTheFloatResults) {
  // Units are the decimal value times 100,000,000: "2.5E-4" is 0.00025, or 25,000 units, while
  // "1e-9" is a tenth of a unit and is refused instead of rounded. A minus sign decides before the
  // value does, so "-0" and "-inf" are Negative, yet "-abc" is still no number. The huge exponents
  // must give a verdict too: a zero stays zero, a nonzero value is too large or too fine.
  const std::vector<AmountCase> cases = {
      {"0.1", 10'000'000, {}, "10000000"},
      {"1.005", 100'500'000, {}, "100500000"},
      {"23.4", 2'340'000'000, {}, "single: 2339999962"},
      {"1.09", 109'000'000, {}, "single: 109000003"},
      {"0.0001", 10'000, {}, "single: 10000"},
      {"0.00000001", 1},
      {"0.99999999", 99'999'999},
      {"1.50000000000", 150'000'000},  // zeros past the eighth place change nothing
      {"92233720368.54775807", 9'223'372'036'854'775'807ULL},
      {"1e3", 100'000'000'000, {}, "100000000000"},
      {"2.5E-4", 25'000},
      {".5", 50'000'000},
      {"5.", 500'000'000},
      {"+2.5", 250'000'000},
      {"0", 0},
      {"0e999999999", 0},
      {"0.000000005", std::nullopt, AmountRefusal::TooManyDecimals, "1 (single: 0)"},
      {"0.000000015", std::nullopt, AmountRefusal::TooManyDecimals, "1"},
      {"0.000000025", std::nullopt, AmountRefusal::TooManyDecimals, "3"},
      {"1e-9", std::nullopt, AmountRefusal::TooManyDecimals, "0"},
      {"0.999999999", std::nullopt, AmountRefusal::TooManyDecimals, "single: 100000000"},
      {"1e-999999999", std::nullopt, AmountRefusal::TooManyDecimals},
      {"-3", std::nullopt, AmountRefusal::Negative, "0"},
      {"-0", std::nullopt, AmountRefusal::Negative},
      {"-inf", std::nullopt, AmountRefusal::Negative},
      {"nan", std::nullopt, AmountRefusal::NotFinite, "0"},
      {"NaN", std::nullopt, AmountRefusal::NotFinite, "0"},
      {"inf", std::nullopt, AmountRefusal::NotFinite, "18446744073709551615"},
      {"Infinity", std::nullopt, AmountRefusal::NotFinite, "18446744073709551615"},
      {"1e30", std::nullopt, AmountRefusal::TooLarge, "18446744073709551615"},
      {"184467440737.1", std::nullopt, AmountRefusal::TooLarge, "18446744073709551615"},
      {"92233720368.54775808", std::nullopt, AmountRefusal::TooLarge, "9223372036854775808"},
      {"1e999999999", std::nullopt, AmountRefusal::TooLarge},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"1,5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {".", std::nullopt},
      {"-abc", std::nullopt},
      {" 1", std::nullopt},  // answers arrive trimmed; white space is no part of a number
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = to_base_units(c.text);
    if (c.units) {
      // Comparing the whole result with a number also fails when the parser refused, so no
      // separate check for a value is needed.
      EXPECT_EQ(got, *c.units) << "'" << c.text << "' (float: " << c.float_result << ")";
    } else {
      // The message dereferences `got` only when this assertion fails, which is exactly when a
      // value is there.
      ASSERT_FALSE(got.has_value()) << "'" << c.text << "' gave " << *got;
      EXPECT_EQ(got.error().why, c.why) << "'" << c.text << "': " << got.error().text();
    }
  }
}

TEST(MakerAmounts, WholeUnitsAndTheLimitOfTheCaller) {
  // The second argument is the number of decimal places a unit has. With 0 the answer must be
  // whole, but its spelling is free: "1e3" is 1000 and "2.000" is 2.
  EXPECT_EQ(to_base_units("7", 0), 7u);
  EXPECT_EQ(to_base_units("1e3", 0), 1000u);
  EXPECT_EQ(to_base_units("2.000", 0), 2u);
  ASSERT_FALSE(to_base_units("1.5", 0));
  // The refusal text follows the decimals of the call: none allowed gives "not a whole number",
  // while the default of eight names the count.
  EXPECT_EQ(to_base_units("1.5", 0).error().text(), "not a whole number");
  EXPECT_EQ(to_base_units("0.000000001").error().text(), "more than 8 decimal places");
  // The limit is inclusive: 256 is over 255, but the largest u64 passes when it is itself the
  // limit.
  EXPECT_EQ(to_base_units("256", 0, 255).error().why, AmountRefusal::TooLarge);
  EXPECT_EQ(to_base_units("18446744073709551615", 0, kU64Max), kU64Max);
}

TEST(MakerAmounts, EightDecimalsAndTheFeeQuestion) {
  EXPECT_EQ(eight_decimals(100'000'000), "1.00000000");
  EXPECT_EQ(eight_decimals(10'000), "0.00010000");
  EXPECT_EQ(eight_decimals(50'000'000'000), "500.00000000");
  EXPECT_EQ(eight_decimals(0), "0.00000000");
  EXPECT_EQ(eight_decimals(kU64Max), "184467440737.09551615");
  // The caller passes the question with its bracket still open; the function appends the amount
  // and "): ".
  EXPECT_EQ(fee_question_text("Please enter the amount for the fee: (minimum fee ", 10'000),
            "Please enter the amount for the fee: (minimum fee 0.00010000): ");
}

TEST(MakerAmounts, AssetTickers) {
  // Tickers are 15 characters, padded with spaces. Any casing of the base coin yields this
  // upper-case form, while other names become lower case, so "Vekt" and "XYZ" take different
  // paths. Space, tab, line feed, carriage return and form feed are dropped before the length is
  // judged: "US Dc" becomes "usdc". A vertical tab is not dropped and makes the name invalid, as
  // do punctuation and letters outside ASCII.
  const std::string base = "VEKT           ";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"vekt", base},
      {"VEKT", base},
      {"Vekt", base},
      {"XYZ", "xyz            "},
      {"US Dc", "usdc           "},
      {"Gold Coin 2", "goldcoin2      "},
      {"a\tb\nc\rd\fe", "abcde          "},
      {"abcdefghijklmno", "abcdefghijklmno"},
      {"ab", std::nullopt},
      {"gold-coin", std::nullopt},
      {"a_b_c", std::nullopt},
      {"abcdefghijklmnop", std::nullopt},
      {"abc\vdef", std::nullopt},
      {"m\xc3\xbcnze", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [answer, ticker] : cases) EXPECT_EQ(normalize_asset_ticker(answer, base), ticker) << answer;
}

// Runs `body` with the working folder `dir`, restoring it afterwards.
template <class Body>
void in_folder(const std::filesystem::path& dir, Body body) {
  // The working folder belongs to the whole process. A failed ASSERT in the body returns from the
  // body alone, so the line that restores the folder still runs, and it does so before the
  // caller's temporary folder is removed.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(before);
}

TEST(TransactionFile, WrittenWholeReplacedAndRefusedWhenTheFolderIsAFile) {
  test::TempDir dir;
  const std::string hash(64, 'a');
  in_folder(dir.path(), [&] {
    auto first = write_transaction_file(hash, "{\n  \"a\": 1\n}");
    ASSERT_TRUE(first) << first.error().reason;
    EXPECT_EQ(*first, std::filesystem::path("./transactions/" + hash + ".json"));
    // The same hash means the same file name, so this second write has to replace the first file
    // instead of failing or adding another.
    ASSERT_TRUE(write_transaction_file(hash, "{}"));
    // The returned path is relative, so it can be opened only while the working folder is still
    // the temporary one.
    EXPECT_EQ(test::read_file(*first), "{}");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("transactions")) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
  });
  // A plain file that already has the folder's name makes creating the folder fail, which reaches
  // the first step of the writer without changing permissions.
  test::TempDir blocked;
  test::write_file(blocked / "transactions", "not a folder");
  in_folder(blocked.path(), [&] {
    auto refused = write_transaction_file(hash, "{}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, FileStep::Folder);
    EXPECT_TRUE(FileTexts{}.message(refused.error()).starts_with("Failed to create directory: "));
  });
}

// The wallet is created with this key, and the typed answers, the environment and check_file all
// use it again, so the runs can open the wallet only while they agree.
constexpr const char* kWalletKey = "maker test key";

// One wallet for every run (key generation is the slow part).
const std::filesystem::path& wallet_path() {
  // Both statics are set up by the first call and live until the program ends. The folder is
  // declared first, so it is destroyed last and outlives the path into it.
  static test::TempDir dir;
  static const std::filesystem::path path = [] {
    auto p = dir.path() / "maker.wallet";
    // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
    // returns a path. SetUp then stops a test whose wallet file is missing.
    EXPECT_TRUE(create_tool_wallet(kWalletKey, p));
    return p;
  }();
  return path;
}

// A small transfer maker over the skeleton: asset, amount, wallet, fee with a
// default, the own address, the record and its file.
int small_transfer_maker(std::vector<std::string> args) {
  // argv[0] is a filler for the program name, so the answers start at index 1. The pointers refer
  // to the strings in `args`, a by-value parameter that lives until this function returns.
  std::vector<char*> argv{const_cast<char*>("small_maker")};
  for (auto& a : args) argv.push_back(a.data());
  MakerRun run(static_cast<int>(argv.size()), argv.data());
  chain::UnsignedTransferTransaction tx;
  tx.time = run.now();
  // The last argument of each ask call is the position in argv that may answer it. If nothing was
  // given there, the question goes to the terminal. Asset and amount come before the wallet, so a
  // bad answer ends the run before any key is asked for.
  tx.coin = run.ask_asset("Coin? ", "Asset refused.\n", 1);
  tx.value = run.ask_amount("Amount? ", "Please enter a valid amount", 2);
  run.unlock_wallet();
  // The key must be gone from the environment once the wallet is open. run_case searches the
  // terminal output for this text and fails the case if it appears.
  if (std::getenv("TARNWICKFELL_WALLET_KEY") != nullptr) run.say("KEY STILL SET\n");
  // The prompt is shown with its default, as "Fee [1.00000000]: ", and an empty answer takes that
  // default. A refused typed fee is asked again, but a refused fee argument ends the run, since
  // asking the same argument again could not change it.
  tx.txfee = run.ask_fee({.prompt = "Fee",
                          .fatal_text = "Please enter a valid fee",
                          .default_units = 100'000'000,
                          .refused_text = "Please enter a valid fee.\n"},
                         3);
  tx.sender = run.own_address("sender wallet invalid: ");
  // Sending to the own address saves a further question and still gives a valid receiver.
  tx.receiver = tx.sender;
  // Hash and signature are not set here; sign_and_write adds them. These members must carry the
  // same values as the compact form, because check_file rebuilds the transaction from them and
  // hashes it again.
  base::json::Object members;
  members.set("txtype", tx.txtype);
  members.set("timestamp", tx.time);
  members.set("value", tx.value);
  members.set("coin", tx.coin);
  members.set("nft_series", tx.nft_series);
  members.set("sender", tx.sender);
  members.set("receiver", tx.receiver);
  members.set("txfee", tx.txfee);
  run.sign_and_write({.compact = chain::serialize_unsigned_transfer(tx), .members = std::move(members)});
  return run.exit_status();
}

// One run of the maker: what it is given, how it should end and what it should print. Fields a
// case leaves out keep their defaults, so a case without a status expects a file.
struct RunCase {
  std::string name{};
  std::vector<std::string> args{};
  std::map<std::string, std::string> env{};
  std::vector<Exchange> script{};
  int status = kExitFile;
  // Left empty, this and `err` match any output, because searching for an empty string succeeds at
  // position 0.
  std::string out{};  // expected within standard output (the terminal)
  std::string err{};  // expected within standard error
  // Both are in base units and are compared only when the status is kExitFile.
  std::uint64_t value = 0, txfee = 0;  // of the file, when one is written
};

class SmallMaker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Calling wallet_path() here creates the shared wallet before the first session starts.
    ASSERT_TRUE(std::filesystem::exists(wallet_path()));
    // The address is from a block reserved for documentation, so the settings name no real node.
    settings_ = test::write_tool_settings(settings_dir_.path(), "203.0.113.9");
  }
  // A failed ASSERT leaves only this function, so the loop over the cases goes on with the next
  // one.
  void run_case(const RunCase& c) {
    // Each run gets its own empty folder, so whatever lies in "transactions" afterwards was
    // written by this run.
    test::TempDir work;
    PtySession session(
        [&] {
          ::chdir(work.path().c_str());
          ::setenv("SETTINGS_PATH", settings_.c_str(), 1);
          ::unsetenv("TARNWICKFELL_WALLET_PATH");
          ::unsetenv("TARNWICKFELL_WALLET_KEY");
          // The case's variables are set after both wallet variables were cleared. In the other
          // order the clearing would wipe them, and without it a wallet set in the developer's
          // shell would answer the questions.
          for (const auto& [k, v] : c.env) ::setenv(k.c_str(), v.c_str(), 1);
          return small_transfer_maker(c.args);
        },
        true);
    ASSERT_TRUE(session.started());
    // play hands back the prompt that never came, if there was one. The check does not stop the
    // case, so the exit status and both outputs are still collected for the messages below.
    const auto missed = test::play(session, c.script);
    EXPECT_FALSE(missed) << c.name << ": no prompt " << *missed << "\n" << session.output();
    // The run has to end before its outputs are judged; otherwise the last lines could be missing.
    const auto status = session.wait_exit();
    const std::string err = session.error_output();
    const std::string out = test::written_text(session.output());
    EXPECT_EQ(status, c.status) << c.name << "\n" << session.output() << "\nerr: " << err;
    EXPECT_NE(out.find(c.out), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << c.name << "\nerr: " << err;
    EXPECT_EQ(session.output().find("KEY STILL SET"), std::string::npos) << c.name;
    EXPECT_EQ(err.find("panicked"), std::string::npos) << c.name << "\nerr: " << err;
    if (c.status != kExitFile) {
      // A refused or failed run must not leave even an empty folder behind.
      EXPECT_FALSE(std::filesystem::exists(work / "transactions")) << c.name;
      return;
    }
    check_file(c, work.path(), out);
  }
  // The one file: named after its hash, the hash of the kind's own compact
  // form, signed over the hash's bytes by the wallet, readable by the
  // broadcast's transaction builder, and printed.
  void check_file(const RunCase& c, const std::filesystem::path& work, const std::string& terminal) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(work / "transactions")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << c.name;
    const std::string text = test::read_file(files[0]);
    // The file ends without a line break, and the terminal check at the end relies on it: the
    // printed copy is this text plus one line end.
    ASSERT_FALSE(text.ends_with("\n")) << c.name;
    auto parsed = base::json::parse(text);
    ASSERT_TRUE(parsed) << c.name << ": " << text;
    const auto& o = *parsed->as_object();
    const std::string hash = *o.find("hash")->as_string();
    EXPECT_EQ(files[0].filename().string(), hash + ".json") << c.name;
    // txtype and nft_series keep their defaults, as they do in the maker. The hash below therefore
    // matches only if the file's members are the values that were hashed.
    chain::UnsignedTransferTransaction tx;
    tx.time = static_cast<std::uint32_t>(*o.find("timestamp")->as_u64());
    tx.value = *o.find("value")->as_u64();
    tx.coin = *o.find("coin")->as_string();
    tx.sender = *o.find("sender")->as_string();
    tx.receiver = *o.find("receiver")->as_string();
    tx.txfee = *o.find("txfee")->as_u64();
    EXPECT_EQ(tx.value, c.value) << c.name;
    EXPECT_EQ(tx.txfee, c.txfee) << c.name;
    EXPECT_EQ(tx.coin, "VEKT           ") << c.name;
    EXPECT_EQ(chain::transfer_tx_hash(tx), hash) << c.name;
    // The wallet is loaded again from disk, so address and public key come from the wallet file
    // and not from anything the run printed.
    auto wallet = load_saved_wallet(kWalletKey, wallet_path());
    ASSERT_TRUE(wallet);
    EXPECT_EQ(tx.sender, wallet->short_address);
    EXPECT_TRUE(chain::verify_signature_hex(hash, *o.find("signature")->as_string(), wallet->public_key)) << c.name;
    EXPECT_TRUE(create_transaction_from_json(*parsed)) << c.name;
    EXPECT_TRUE(terminal.ends_with(text + "\n")) << c.name << "\n" << terminal;
  }

  test::TempDir settings_dir_;
  // Points into settings_dir_, which has to exist for as long as a session may read it.
  std::filesystem::path settings_;
};

TEST_F(SmallMaker, RunsEndInAFileARefusalOrAFatalError) {
  const std::string path = wallet_path().string();
  const std::map<std::string, std::string> env = {{"TARNWICKFELL_WALLET_PATH", path},
                                                   {"TARNWICKFELL_WALLET_KEY", kWalletKey}};
  // The path is asked before the key, and a script must list its prompts in the order they appear.
  const std::vector<Exchange> wallet_typed = {{"Please enter the path to your wallet file: ", path},
                                              {"What is your wallet decryption key? ", kWalletKey}};
  // Puts the two wallet questions between the answers before and after them, because the maker
  // unlocks the wallet after the amount and before the fee. `before` is a copy, so the cases do
  // not affect each other.
  auto typed = [&](std::vector<Exchange> before, std::vector<Exchange> after) {
    before.insert(before.end(), wallet_typed.begin(), wallet_typed.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  // The cases without a script must not stop at a question. Bad answers end with kExitRefused, but
  // a wallet that does not open ends with kExitNoFile. Amounts are typed in coins and expected in
  // units: "23.4" is 2,340,000,000 and "0.5" is 50,000,000. A key variable of blanks counts as not
  // set, while the path beside it is still used, so only the key is asked.
  const std::vector<RunCase> cases = {
      {.name = "typed answers, a refused fee asked again, the default taken",
       .script = typed({{"Coin? ", "vekt"}, {"Amount? ", "23.4"}},
                       {{"Fee [1.00000000]: ", "-1"}, {"Please enter a valid fee.", std::nullopt},
                        {"Fee [1.00000000]: ", ""}}),
       .value = 2'340'000'000,
       .txfee = 100'000'000},
      {.name = "arguments and the environment answer everything",
       .args = {"VEKT", "1e3", "0.5"},
       .env = env,
       .value = 100'000'000'000,
       .txfee = 50'000'000},
      {.name = "a refused asset ends the run before the wallet is asked",
       .script = {{"Coin? ", "ab"}},
       .status = kExitRefused,
       .out = "Asset refused.\n"},
      {.name = "an amount that is no number is fatal",
       .script = {{"Coin? ", "vekt"}, {"Amount? ", "abc"}},
       .status = kExitRefused,
       .err = "Please enter a valid amount: not a decimal number"},
      {.name = "an amount finer than a unit is fatal, not rounded",
       .args = {"vekt", "0.000000005", "1"},
       .env = env,
       .status = kExitRefused,
       .err = "Please enter a valid amount: more than 8 decimal places"},
      {.name = "a fee argument that is refused ends the run",
       .args = {"vekt", "1", "-1"},
       .env = env,
       .status = kExitRefused,
       .out = "Please enter a valid fee.\n"},
      {.name = "a wrong wallet key",
       .args = {"vekt", "1", "1"},
       .env = {{"TARNWICKFELL_WALLET_PATH", path}, {"TARNWICKFELL_WALLET_KEY", "not the key"}},
       .status = kExitNoFile,
       .err = "Wallet decryption failed: "},
      {.name = "a blank key variable leads to the hidden question",
       .args = {"vekt", "1", "1"},
       .env = {{"TARNWICKFELL_WALLET_PATH", path}, {"TARNWICKFELL_WALLET_KEY", "   "}},
       .script = {{"What is your wallet decryption key? ", kWalletKey}},
       .value = 100'000'000,
       .txfee = 100'000'000},
  };
  for (const auto& c : cases) run_case(c);
}

TEST_F(SmallMaker, AWalletPathWithoutAWalletIsReportedNotCreated) {
  test::TempDir empty;
  // The key in this case is the right one, so the missing file is the only thing that can fail.
  const auto missing = empty / "mistyped.wallet";
  run_case({.name = "no wallet at the path",
            .args = {"vekt", "1", "1"},
            .env = {{"TARNWICKFELL_WALLET_PATH", missing.string()}, {"TARNWICKFELL_WALLET_KEY", kWalletKey}},
            .status = kExitNoFile,
            .err = "Wallet decryption failed: Wallet path did not exist\n"});
  // A mistyped path must not turn into a new, empty wallet that the user then takes for their own.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace tarnwickfell::client
