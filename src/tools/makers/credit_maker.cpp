// credit_maker: a lender offers a loan contract (terms, collateral, start
// date, borrower) and writes it signed by the lender as "signature1", for
// the borrower to counter-sign.
#include <chrono>
#include <optional>
#include <string>

#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "client/maker.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// Goes into the fee prompt only; main does not compare the answer with it.
constexpr std::uint64_t kShownMinimumFee = 3 * kUnitsPerCoin;
constexpr std::string_view kCollateralRefused =
    "Collateral must be the base coin, a 3-15 character asset, or a numbered NFT ending in _xxxxx.\n";

// Plain range tests keep the result independent of the locale, and bytes of non-ASCII characters
// are refused.
bool is_ascii_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// True for empty text, so callers test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "daily"/"d", "weekly"/"w", "monthly"/"m" as their letter.
std::optional<std::string> payment_period(std::string_view answer) {
  // Case is ignored, but only the full word or its single letter matches: "Weekly" and "W" both
  // give "w", while "week" gives nullopt.
  const std::string word = base::to_lowercase(answer);
  for (std::string_view period : {"daily", "weekly", "monthly"}) {
    const std::string_view letter = period.substr(0, 1);
    if (word == letter || word == period) return std::string(letter);
  }
  return std::nullopt;
}

// The base coin, a numbered NFT ("art_007") or an asset name, padded to 21.
std::optional<std::string> collateral_field(std::string_view answer, std::string_view base_ticker) {
  std::string candidate;
  // Tested first, so the base coin skips the length and character rules that apply to the other
  // two forms.
  if (is_base_ticker(answer, base_ticker)) {
    candidate = std::string(base::trim_white_space(base_ticker));
  } else if (const auto underscore = answer.rfind('_'); underscore != std::string_view::npos) {
    // The split is at the last underscore, so a name that itself holds one, as in "my_art_7", is
    // refused by the character loop below.
    const std::string_view name = answer.substr(0, underscore), number = answer.substr(underscore + 1);
    if (name.size() < 3 || name.size() > 15) return std::nullopt;
    for (char c : name)
      if (!is_ascii_alphanumeric(c)) return std::nullopt;
    // One to five digits, not all zero: "art_0" and "art_000" are refused. Leading zeros are kept
    // as typed, so "Art_007" becomes "art_007" and stays distinct from "art_7".
    if (number.empty() || number.size() > 5 || !all_digits(number) || number.find_first_not_of('0') == number.npos)
      return std::nullopt;
    candidate = ascii_lower(name) + "_" + std::string(number);
  } else {
    // Unlike the NFT form, other characters are dropped rather than refused, and the length is
    // judged on what remains: "My-Coin" becomes "mycoin", while "a-b" shrinks to "ab" and is
    // refused.
    for (char c : answer)
      if (is_ascii_alphanumeric(c)) candidate.push_back(c);
    candidate = ascii_lower(candidate);
    if (candidate.size() < 3 || candidate.size() > 15) return std::nullopt;
  }
  // The longest candidate from the NFT branch, 15 + 1 + 5 = 21 characters, just fills the field.
  return pad_to_width(candidate, chain::kCollateralWidth);
}

// 00:00:00 UTC of a "YYYY-MM-DD" date as a 32-bit time stamp, or the message.
std::expected<std::uint32_t, std::string> start_date(std::string_view answer) {
  const std::string format = "Please enter the date in YYYY-MM-DD format.\n";
  const auto first = answer.find('-');
  const auto second = first == answer.npos ? answer.npos : answer.find('-', first + 1);
  if (second == answer.npos) return std::unexpected(format);
  // For "2024-01-31" the dashes are at 4 and 7, giving "2024", "01" and "31". A third dash stays
  // in d and fails the checks below.
  const std::string_view y = answer.substr(0, first), m = answer.substr(first + 1, second - first - 1),
                         d = answer.substr(second + 1);
  // These checks also protect the std::stoi calls, which throw on empty or non-numeric text and on
  // numbers too large for an int. One-digit months and days pass, so "2024-1-5" is accepted.
  if (y.empty() || y.size() > 6 || m.empty() || m.size() > 2 || d.empty() || d.size() > 2 || !all_digits(y) ||
      !all_digits(m) || !all_digits(d))
    return std::unexpected(format);
  const std::chrono::year_month_day date{std::chrono::year(std::stoi(std::string(y))),
                                         std::chrono::month(static_cast<unsigned>(std::stoi(std::string(m)))),
                                         std::chrono::day(static_cast<unsigned>(std::stoi(std::string(d))))};
  // Refuses days the calendar lacks, such as 2023-02-29, before the conversion to sys_days, which
  // would otherwise carry the surplus day into March.
  if (!date.ok()) return std::unexpected(format);
  const auto seconds = std::chrono::sys_seconds(std::chrono::sys_days(date)).time_since_epoch().count();
  // The stamp must fit an unsigned 32-bit field: 1970-01-01 gives 0, 1970-01-02 gives 86,400, and
  // the last midnight that fits is 2106-02-07. The comparison is made in the wider signed type,
  // before the cast could wrap.
  if (seconds < 0 || seconds > static_cast<long long>(UINT32_MAX))
    return std::unexpected(std::string("Loan start date is out of range.\n"));
  return static_cast<std::uint32_t>(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  MakerRun run(argc, argv);
  chain::UnsignedLoanContractTransaction tx;

  tx.loan_coin = run.ask_asset("What coin or token will you be lending out? ",
                               "Loan asset must be the base coin or normalize to 3-15 alphanumeric characters.\n");
  tx.loan_amount = run.ask_amount("How many coins or tokens will you be lending? ", "Please enter a valid amount");
  const auto period = payment_period(run.ask("Would you like each payment period to be daily, weekly, or monthly? "));
  // A missing period ends the run with the message; value_or below keeps the assignment valid,
  // since reading an empty optional would be undefined or throw.
  run.check(period.has_value(), "Payment period must be daily, weekly, or monthly.\n");
  tx.payment_period = period.value_or("");
  tx.payment_number = run.ask_count<std::uint8_t>("How many payments do you expect until the loan is considered paid? ",
                                                  "Please enter a valid number");
  tx.payment_amount = run.ask_amount("What should be the amount of each payment? ", "Please enter a valid amount");
  tx.grace_period = run.ask_count<std::uint8_t>(
      "How many payments can be missed before you will claim the collateral? ", "Please enter a valid number");
  tx.max_late_value = run.ask_amount(
      "How far behind in value can the borrower be before you will claim the collateral? ",
      "Please enter a valid amount");

  const std::string collateral = run.ask("What collateral coin, token, or NFT will you be accepting for this loan? ");
  // Once the run has ended there is no answer to judge, so the field is left alone and no second
  // refusal arises.
  if (!run.ended()) {
    const auto field = collateral_field(collateral, run.base_ticker());
    run.check(field.has_value(), kCollateralRefused);
    tx.collateral = field.value_or("");
  }
  tx.collateral_amount = run.ask_amount(
      "How many collateral coins or tokens will you be accepting for this loan (enter 1 for NFT collateral)? ",
      "Please enter a valid amount");
  const std::string date = run.ask("What is the date this loan should begin? (YYYY-MM-DD): ");
  if (!run.ended()) {
    const auto stamp = start_date(date);
    // error() may be read only when no value is held, hence the choice of an empty message on
    // success.
    run.check(stamp.has_value(), stamp.has_value() ? "" : stamp.error());
    // The contract's timestamp is the agreed start of the loan, not the current time, so run.now()
    // is not used here.
    tx.timestamp = stamp.value_or(0);
  }

  run.unlock_wallet();
  tx.borrower = run.counterparty(run.ask("What is the wallet address of the borrower? "), true,
                                 "borrower wallet invalid: ");
  // Asked as an ordinary amount, with the minimum appearing just as prompt text.
  tx.txfee = run.ask_amount(fee_question_text("Enter the txfee you will be paying for this transaction (minimum: ",
                                              kShownMinimumFee),
                            "Please enter a valid fee");
  tx.lender = run.own_address("lender wallet invalid: ");

  // These members and the compact record below are both taken from tx, so each field must be final
  // by now; a change in between would make the readable file disagree with the serialized
  // contract.
  base::json::Object file;
  file.set("txtype", tx.txtype);
  file.set("timestamp", tx.timestamp);
  file.set("loan_coin", tx.loan_coin);
  file.set("loan_amount", tx.loan_amount);
  file.set("lender", tx.lender);
  file.set("collateral", tx.collateral);
  file.set("collateral_amount", tx.collateral_amount);
  file.set("borrower", tx.borrower);
  file.set("payment_period", tx.payment_period);
  file.set("payment_number", tx.payment_number);
  file.set("payment_amount", tx.payment_amount);
  file.set("grace_period", tx.grace_period);
  file.set("max_late_value", tx.max_late_value);
  file.set("txfee", tx.txfee);
  // The lender's signature is stored under this name to leave room for the borrower's own.
  run.sign_and_write({.compact = chain::serialize_unsigned_loan_contract(tx),
                      .members = std::move(file),
                      .signature_member = "signature1"});
  return run.exit_status();
}
