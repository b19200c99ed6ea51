// Offer files: the whole-file read, the JSON terms by key, exact amounts and
// local dates.
#include "client/offer_file.hpp"

#include <ctime>

#include "base/utf8.hpp"
#include "client/maker_amounts.hpp"
#include "client/transaction_file.hpp"

namespace tarnwickfell::client {

// Each step passes a null on, so a top-level value that is no object, an absent key and a value
// that is not a string all end in the same empty text. The caller cannot tell them from a term
// that is really empty.
std::string Offer::text(std::string_view key) const {
  const base::json::Object* object = value_.as_object();
  const base::json::Value* member = object ? object->find(key) : nullptr;
  const std::string* text = member ? member->as_string() : nullptr;
  return text ? *text : std::string();
}

// A 0 written in the file and a missing or unusable number look the same to the caller.
std::uint64_t Offer::integer(std::string_view key) const {
  const base::json::Object* object = value_.as_object();
  const base::json::Value* member = object ? object->find(key) : nullptr;
  return member ? member->as_u64().value_or(0) : 0;
}

std::expected<Offer, std::string> read_offer(std::string_view path) {
  auto text = base::read_user_file(std::filesystem::path(path), kTransactionFileBound);
  // A refused file's sentence names the file and the limit itself.
  if (!text && text.error().refused()) return std::unexpected("Error reading file: " + text.error().text + "\n");
  // The test for a missing text comes first because the UTF-8 check dereferences it. Checking the
  // encoding before parsing makes bad bytes a read error, not a JSON error.
  if (!text || !base::utf8_valid(*text)) return std::unexpected("Error reading file: " + std::string(path) + "\n");
  auto value = base::json::parse(*text);
  if (!value) return std::unexpected("Error parsing JSON in file: " + std::string(path) + "\n");
  return Offer(std::move(*value));
}

// The order of the set calls is the order of the members in the file, so a new member has to go in
// at its place in the record.
base::json::Object loan_contract_members(const chain::UnsignedLoanContractTransaction& c) {
  using base::json::Value;
  base::json::Object o;
  // Narrower integers are widened explicitly so that the JSON value is built from a 64-bit
  // unsigned number; the braces would reject a narrowing conversion at compile time.
  o.set("txtype", Value(std::uint64_t{c.txtype}));
  o.set("timestamp", Value(std::uint64_t{c.timestamp}));
  o.set("loan_coin", Value(c.loan_coin));
  o.set("loan_amount", Value(c.loan_amount));
  o.set("lender", Value(c.lender));
  o.set("collateral", Value(c.collateral));
  o.set("collateral_amount", Value(c.collateral_amount));
  o.set("borrower", Value(c.borrower));
  o.set("payment_period", Value(c.payment_period));
  o.set("payment_number", Value(std::uint64_t{c.payment_number}));
  o.set("payment_amount", Value(c.payment_amount));
  o.set("grace_period", Value(std::uint64_t{c.grace_period}));
  o.set("max_late_value", Value(c.max_late_value));
  o.set("txfee", Value(c.txfee));
  return o;
}

// The two sides are interleaved as the record has them: ticker, series and value of side 1, then
// of side 2, followed by the senders, tips and fees in pairs.
base::json::Object swap_members(const chain::UnsignedSwapTransaction& s) {
  using base::json::Value;
  base::json::Object o;
  o.set("txtype", Value(std::uint64_t{s.txtype}));
  o.set("timestamp", Value(std::uint64_t{s.timestamp}));
  o.set("offer_expiration", Value(std::uint64_t{s.offer_expiration}));
  o.set("ticker1", Value(s.ticker1));
  o.set("nft_series1", Value(std::uint64_t{s.nft_series1}));
  o.set("value1", Value(s.value1));
  o.set("ticker2", Value(s.ticker2));
  o.set("nft_series2", Value(std::uint64_t{s.nft_series2}));
  o.set("value2", Value(s.value2));
  o.set("sender1", Value(s.sender1));
  o.set("sender2", Value(s.sender2));
  o.set("tip1", Value(s.tip1));
  o.set("tip2", Value(s.tip2));
  o.set("txfee1", Value(s.txfee1));
  o.set("txfee2", Value(s.txfee2));
  return o;
}

std::string exact_amount(std::uint64_t units) {
  // Works on the decimal text, so no digit is rounded: 150000000 units give "1.50000000" and then
  // "1.5".
  std::string text = eight_decimals(units);
  while (text.ends_with('0')) text.pop_back();
  // The point stops the zero loop above, so whole coins keep their own zeros: "10.00000000"
  // becomes "10." and then "10", not "1".
  if (text.ends_with('.')) text.pop_back();
  return text;
}

std::string local_date(std::uint32_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char out[64];
  // strftime returns 0 when the text and its final NUL do not fit in the 64 bytes, and also for an
  // empty result, so an empty format gives "invalid date" too.
  if (!::localtime_r(&t, &local) || std::strftime(out, sizeof out, format, &local) == 0) return "invalid date";
  return out;
}

}  // namespace tarnwickfell::client
