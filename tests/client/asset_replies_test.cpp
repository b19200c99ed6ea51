// The asset lookups' readers as functions: loan texts read into JSON, coin
// amounts written exactly, address files and the home folder, the storage
// price with its fee and the spend line.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "client/account_input.hpp"
#include "client/coin_number.hpp"
#include "client/loan_lookup_json.hpp"
#include "client/paid_storage.hpp"
#include "support/chain_fixtures.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;

TEST(LoanLookupJson, ValuesByWhatTheyLookLike) {
  // Whole numbers up to 18446744073709551615 become JSON integers, and one more stays text. A sign
  // is accepted on a decimal such as -.5 but not on the integer -1. Trailing zeros go down to one
  // decimal, and values below 0.00001 switch to an exponent: 0.00000500 gives 5e-6.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"  007 ", "7"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "\"18446744073709551616\""},
      {"-1", "\"-1\""},
      {"1e5", "\"1e5\""},
      {"+1.5", "\"+1.5\""},
      {"0.00000001", "1e-8"},
      {"0.00000500", "5e-6"},
      {"100.00000000", "100.0"},
      {"0.00001000", "0.00001"},
      {"12.50000000", "12.5"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"1.2.3", "\"1.2.3\""},
      {".", "\".\""},
      {"5-3.2", "\"5-3.2\""},
      // Exact beyond a double's digits; null beyond a double's range.
      {"184467440737.09551615", "184467440737.09551615"},
      {std::string(400, '9') + ".5", "null"},
      {"11-14-23", "\"11-14-23\""},
  };
  for (const auto& [value, compact] : cases) EXPECT_EQ(json::to_compact(loan_value_to_json(value)), compact) << value;
}

TEST(LoanLookupJson, OneContractWithPayments) {
  // Lines split at the first equals sign, so "a = b = c" gives a the value "b = c", and a repeated
  // key keeps its last value. "+1" and "01" both mean payment 1. With payments 1 and 3 given, the
  // gap is filled by an empty object.
  const std::pair<std::string, std::string> cases[] = {
      {"contract=ab12\nstatus=active\nnumber_of_payments=3\npayment_value=0.00000500\npayment_value_atomic=500\n"
       "collateral_claimed_by=\npayment_1_txid=cd34\npayment_1_amount=0.00000500\npayment_1_payee=ef56\n"
       "payment_1_date=invalid date",
       R"({"contract":"ab12","status":"active","number_of_payments":3,"payment_value":5e-6,"payment_value_atomic":500,)"
       R"("collateral_claimed_by":"","payments":[{"txid":"cd34","amount":5e-6,"payee":"ef56","date":"invalid date"}]})"},
      {"", R"({"payments":[]})"},
      {"payment_1_txid=aa\r\npayment_1_txid=bb\n\n  \nno equals sign\na = b = c",
       R"({"a":"b = c","payments":[{"txid":"bb"}]})"},
      {"payment_0_txid=a\npayment_x_txid=b\npayment__txid=c\npayment_1=d\npayment_type=monthly",
       R"({"payment_0_txid":"a","payment_x_txid":"b","payment__txid":"c","payment_1":"d","payment_type":"monthly","payments":[]})"},
      {"payment_+1_txid=a\npayment_01_amount=1.00000000\npayment_1_=x\npayment_3_payee=p\nk=v",
       R"({"k":"v","payments":[{"txid":"a","amount":1.0,"":"x"},{},{"payee":"p"}]})"},
      // A payment number beyond what the reply holds sizes nothing.
      {"payment_4294967295_txid=aa\npayment_18446744073709551615_txid=bb",
       R"({"payment_4294967295_txid":"aa","payment_18446744073709551615_txid":"bb","payments":[]})"},
      {"payments=7\nx=1", R"({"payments":[],"x":1})"},
  };
  // The compact text is compared, so member order counts too. For "payments=7" the list replaces
  // the 7 but keeps its place ahead of x.
  for (const auto& [text, compact] : cases) EXPECT_EQ(json::to_compact(loan_text_to_json(text)), compact) << text;
}

TEST(LoanLookupJson, ContractsOfAnAddress) {
  // A "contract_N:" line starts a new loan, and text after the colon is dropped. Lines before the
  // first heading still form a loan, and a heading with nothing under it adds none. An unreadable
  // or absent count is replaced by the number of loans, and the address stays text even when it is
  // all digits.
  const std::pair<std::string, std::string> cases[] = {
      {"address=abc\ncontracts=1\ncontract_1:\nstatus=active\nloaned_count=2.50000000\npayment_1_amount=0.50000000\n",
       R"({"address":"abc","contracts":1,"loans":[{"status":"active","loaned_count":2.5,"payments":[{"amount":0.5}]}]})"},
      {"address=x\ncontracts=0\n", R"({"address":"x","contracts":0,"loans":[]})"},
      {"", R"({"address":"","contracts":0,"loans":[]})"},
      {"address=123\ncontracts=two\ncontract_1: ignored\ncontract=123\n",
       R"({"address":"123","contracts":1,"loans":[{"contract":123,"payments":[]}]})"},
      {"foo=bar\ncontract_1:\ncontract_7\nk=1\naddress=late\n\ncontract_2:\n",
       R"({"address":"late","contracts":2,"loans":[{"foo":"bar","payments":[]},{"k":1,"payments":[]}]})"},
  };
  for (const auto& [text, compact] : cases) EXPECT_EQ(json::to_compact(loans_text_to_json(text)), compact) << text;
}

TEST(CoinNumbers, ExactFromUnits) {
  // Units are hundred-millionths of a coin. The value 2^53 + 1 is the first integer a double
  // cannot hold: going through one would end in 992 rather than 993.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0.0"},          {1, "1e-8"},        {250, "2.5e-6"},        {999, "9.99e-6"},
      {1'000, "0.00001"},  {12'345, "0.00012345"}, {100'000'000, "1.0"}, {150'000'000, "1.5"},
      {100'000'000'000, "1000.0"}, {(1ull << 53) + 1, "90071992.54740993"},
      {UINT64_MAX, "184467440737.09551615"},
  };
  for (const auto& [units, text] : cases) EXPECT_EQ(json::to_compact(coin_number(units)), text) << units;
  // Eighteen significant digits survive, the last being the 5 after the point. Large values take
  // an exponent as small ones do.
  EXPECT_EQ(json::to_compact(*decimal_number("12345678901234567.50")), "1.23456789012345675e16");
  // Exponent forms are written but not accepted as input, and a lone sign without digits is no
  // number either.
  EXPECT_FALSE(decimal_number("1e5"));
  EXPECT_FALSE(decimal_number("-"));
}

TEST(AddressFiles, TextOrWalletJson) {
  auto bytes = [](std::string_view s) { return base::Bytes(s.begin(), s.end()); };
  const std::string address = test::address_text(0x30);
  // The short address wins over the vanity one, and null counts as absent while an empty string
  // counts as present. Surrounding blanks are trimmed in both plain text and JSON fields. A field
  // of another type, such as the number 5, is an error.
  const std::pair<std::string, std::expected<std::string, std::string>> cases[] = {
      {"  " + address + "\n", address},
      {R"({"short_address": " X ", "vanity_address": "v"})", "X"},
      {R"({"short_address": null, "vanity_address": "alice.vekt"})", "alice.vekt"},
      {R"({"short_address": ""})", ""},
      {"\xEF\xBB\xBF" + address, "\xEF\xBB\xBF" + address},  // a byte-order mark stays and fails later
      {" \n\t", std::unexpected("Address file is empty")},
      {R"(["short_address"])", R"(["short_address"])"},  // only an object is read as JSON
      {R"({"short_address": 5})", std::unexpected("Wallet JSON does not contain a usable address field")},
      {"\xFF", std::unexpected("Failed to read address file: stream did not contain valid UTF-8")},
  };
  for (const auto& [content, want] : cases) EXPECT_EQ(address_file_text(bytes(content)), want) << content;
  // The opening brace sends this down the JSON path. Only the start of the message is checked
  // because the rest is the parser's own wording.
  const auto junk = address_file_text(bytes("{\"a\": "));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("Failed to parse wallet JSON: ")) << junk.error();

  ::setenv("HOME", "/home/u", 1);
  // HOME was just set for the whole process, and it stays set for tests that run later in it.
  EXPECT_EQ(expand_home("~"), "/home/u");
  EXPECT_EQ(expand_home("~/a.bal"), "/home/u/a.bal");
  // A backslash after the tilde also counts as a separator, but it is kept as written and not
  // turned into a slash.
  EXPECT_EQ(expand_home("~\\a.bal"), "/home/u\\a.bal");
  // Only a leading tilde that stands alone or is followed by a separator is replaced. Another
  // user's home and a tilde further along are left as they are.
  EXPECT_EQ(expand_home("~name/a.bal"), "~name/a.bal");
  EXPECT_EQ(expand_home("a/~"), "a/~");
}

TEST(StoragePrices, FeeTotalAndSpendLine) {
  const std::string node = test::address_text(0x10), payer = test::address_text(0x30);
  struct Case {
    std::uint64_t cost;
    std::string payer;
    std::uint64_t fee, total;
  };
  // The fee is one percent rounded up: 12345 / 100 is 123.45, so 124, and a cost of 1 still pays
  // 1. A zero cost has no fee, nor has a payer who is the receiving node. At UINT64_MAX the sum
  // would overflow, so the total stops at the maximum instead of wrapping.
  const Case cases[] = {
      {10'000, payer, 100, 10'100}, {12'345, payer, 124, 12'469}, {1, payer, 1, 2},
      {0, payer, 0, 0},             {10'000, node, 0, 10'000},    {UINT64_MAX, payer, UINT64_MAX / 100 + 1, UINT64_MAX},
  };
  for (const auto& c : cases) {
    // 2500 bytes at 4 units make 10000, but the other costs do not match that product. The price
    // must therefore be built on the given cost, not on a recalculated one.
    const auto p = storage_price(StorageCost{2'500, 4, c.cost, node}, c.payer);
    EXPECT_EQ(p.fee, c.fee) << c.cost;
    EXPECT_EQ(p.total, c.total) << c.cost;
  }
  const auto p = storage_price(StorageCost{2'500, 4, 10'000, node}, payer);
  EXPECT_EQ(json::to_compact(storage_price_json(p)),
            R"({"payment_address":")" + node +
                R"(","lookup_cost":0.0001,"txfee":1e-6,"total_cost":0.000101,"cost_per_byte":4e-8,"total_bytes":2500})");
  // The spend line has a fixed eight decimals, unlike the JSON above, where the same fee of 100
  // units reads 1e-6.
  EXPECT_EQ(spend_line(p), "This lookup will spend 0.00010100 VEKT total: 0.00010000 lookup payment + 0.00000100 transfer fee.");
  // Payer and node are the same, so the fee is zero and the largest cost must print exactly, with
  // no rounding through a double.
  EXPECT_EQ(spend_line(storage_price(StorageCost{0, 0, UINT64_MAX, node}, node)),
            "This lookup will spend 184467440737.09551615 VEKT total: 184467440737.09551615 lookup payment + "
            "0.00000000 transfer fee.");
}

}  // namespace
}  // namespace tarnwickfell::client
