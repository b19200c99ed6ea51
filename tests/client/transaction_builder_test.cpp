// The JSON transaction builder: kind selection, the first failing field of
// each kind, integer widths, the storage value forms and encoder refusals.
#include "client/transaction_builder.hpp"

#include <gtest/gtest.h>

#include "chain/block_transaction.hpp"
#include "base/number.hpp"
#include "client/every_kind.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;

json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

json::Object transfer() { return test::transfer_object(); }

json::Object loan_contract() {
  json::Object o;
  o.set("txtype", 7);
  o.set("collateral_amount", 900);
  o.set("timestamp", 1005);
  o.set("loan_coin", test::padded("VEKT", 15));
  o.set("loan_amount", 500);
  o.set("lender", test::addr(8));
  o.set("collateral", test::padded("TOKN", 21));
  o.set("borrower", test::addr(9));
  o.set("payment_period", "w");
  o.set("payment_number", 12);
  o.set("payment_amount", 50);
  o.set("grace_period", 3);
  o.set("max_late_value", 10);
  o.set("txfee", 13);
  o.set("hash", test::hash_hex('a'));
  o.set("signature1", test::sig_hex(7));
  o.set("signature2", test::sig_hex(8));
  return o;
}

// A storage value object of `code` whose unsigned fields sit under `nested`.
json::Object storage(std::uint8_t code, std::string_view nested, json::Value value) {
  json::Object u;
  u.set("txtype", static_cast<unsigned>(code));
  u.set("time", 1012);
  u.set("storagekey", test::hash_hex('e'));
  u.set("key", test::padded("field", 50));
  u.set("value", std::move(value));
  u.set("address", test::addr(16));
  u.set("txfee", 20);
  json::Object o;
  o.set(std::string(nested), std::move(u));
  o.set("signature", test::sig_hex(16));
  return o;
}

json::Object without(const json::Object& o, std::initializer_list<std::string_view> drop) {
  json::Object out;
  for (const auto& [k, v] : o)
    if (std::find(drop.begin(), drop.end(), k) == drop.end()) out.set(k, v);
  return out;
}
json::Object with(json::Object o, std::string key, json::Value value) {
  o.set(std::move(key), std::move(value));
  return o;
}

chain::BlockTransaction decoded(const base::Bytes& bytes) {
  auto tx = chain::decode_transaction(bytes.at(0), base::ByteView(bytes).subspan(1));
  EXPECT_TRUE(tx.has_value()) << tx.error();
  return tx.value_or(chain::BlockTransaction{});
}

TEST(TransactionBuilder, RefusalTable) {
  const std::string u128_max = "340282366920938463463374607431768211455";
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {J("{}"), "Missing txtype."},
      {J("[2]"), "Missing txtype."},
      {J(R"({"txtype":"2"})"), "Missing txtype."},
      {J(R"({"unsigned_storageu8":{"txtype":"102"}})"), "Missing txtype."},
      {J(R"({"txtype":0})"), "No such transaction type"},
      {J(R"({"txtype":1})"), "No such transaction type"},
      {J(R"({"txtype":13})"), "No such transaction type"},
      {J(R"({"txtype":99})"), "No such transaction type"},
      {J(R"({"txtype":114})"), "No such transaction type"},
      {J(R"({"txtype":203})"), "No such transaction type"},
      {J(R"({"txtype":2})"), "Missing timestamp."},
      {without(transfer(), {"coin", "receiver"}), "Missing or invalid coin."},
      {with(transfer(), "value", J("1.5")), "Missing transaction value."},
      {with(transfer(), "value", J("-1")), "Missing transaction value."},
      {with(transfer(), "value", J("\"5\"")), "Missing transaction value."},
      {with(transfer(), "value", J("18446744073709551616")), "Missing transaction value."},
      {without(transfer(), {"signature"}), "Missing transaction signature."},
      {with(transfer(), "receiver", "not an address"),
       "Failed to serialize transfer transaction: Invalid receiver short address"},
      {with(transfer(), "signature", "zz"), "Failed to serialize transfer transaction: "},
      {J(R"({"txtype":7})"), "Missing collateral amount."},
      {without(loan_contract(), {"hash", "signature1", "signature2"}), "Missing transaction hash."},
      {without(loan_contract(), {"signature1", "signature2"}), "Missing signature1."},
      {without(storage(102, "unsigned_storageu8", 5), {"signature"}), "Missing transaction signature."},
      {with(storage(102, "unsigned_storageu8", 5), "unsigned_storageu8", 5), "Missing txtype."},
      {with(with(storage(102, "unsigned_storageu8", 5), "unsigned_storageu8", 5), "txtype", 102), "Missing timestamp."},
      {storage(101, "unsigned_storagebool", "true"), "Missing bool value."},
      {storage(108, "unsigned_storagei8", 128), "Invalid i8 value."},
      {storage(108, "unsigned_storagei8", "-129"), "Invalid i8 value."},
      {storage(108, "unsigned_storagei8", "12a"), "Missing i8 value."},
      {storage(108, "unsigned_storagei8", J("1.5")), "Missing i8 value."},
      {storage(108, "unsigned_storagei8", true), "Missing i8 value."},
      {storage(108, "unsigned_storagei8", "+"), "Missing i8 value."},
      {storage(112, "unsigned_storagei128", J("9223372036854775808")), "Missing i128 value."},
      {storage(111, "unsigned_storagei64", "9223372036854775808"), "Invalid i64 value."},
      {storage(106, "unsigned_storageu128", J(u128_max)), "Missing u128 value."},
      {storage(106, "unsigned_storageu128", "-1"), "Missing u128 value."},
      {storage(106, "unsigned_storageu128", ""), "Missing u128 value."},
      {storage(106, "unsigned_storageu128", J("1.0")), "Missing u128 value."},
  };
  for (const auto& [input, text] : cases) {
    const auto built = create_transaction_from_json(input);
    ASSERT_FALSE(built.has_value()) << json::to_compact(input);
    if (text.ends_with(": ")) {
      EXPECT_TRUE(built.error().starts_with(text)) << built.error();
    } else {
      EXPECT_EQ(built.error(), text) << json::to_compact(input);
    }
  }
}

TEST(TransactionBuilder, KindAndWidths) {
  // txtype 258 is a transfer; the record says 2.
  auto built = create_transaction_from_json(with(transfer(), "txtype", 258));
  ASSERT_TRUE(built.has_value()) << built.error();
  ASSERT_EQ(built->size(), 750u);
  EXPECT_EQ(built->at(0), 2);
  // A top-level txtype wins over a nested storage object.
  json::Object nested;
  nested.set("txtype", 102);
  built = create_transaction_from_json(with(transfer(), "unsigned_storageu8", nested));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->at(0), 2);

  const auto transfer_of = [](const json::Object& o) {
    const auto bytes = create_transaction_from_json(o);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
    return std::get<chain::TransferTransaction>(decoded(bytes.value_or(base::Bytes{2})));
  };
  EXPECT_EQ(transfer_of(with(without(transfer(), {"timestamp"}), "time", 1000)).time, 1000u);
  EXPECT_EQ(transfer_of(with(with(transfer(), "timestamp", "x"), "time", 1000)).time, 1000u);
  EXPECT_EQ(transfer_of(with(transfer(), "timestamp", J("4294967301"))).time, 5u);
  EXPECT_EQ(transfer_of(transfer()).nft_series, 0u);
  EXPECT_EQ(transfer_of(with(transfer(), "nft_series", "4")).nft_series, 0u);
  EXPECT_EQ(transfer_of(with(transfer(), "nft_series", 4)).nft_series, 4u);

  json::Object token;
  token.set("txtype", 3);
  token.set("time", 1);
  token.set("creator", test::addr(3));
  token.set("ticker", test::padded("TOKN", 15));
  token.set("number", 10);
  token.set("hard_limit", 300);
  token.set("txfee", 1);
  token.set("signature", test::sig_hex(2));
  built = create_transaction_from_json(token);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(std::get<chain::CreateTokenTransaction>(decoded(*built)).hard_limit, 44);

  built = create_transaction_from_json(with(without(loan_contract(), {"collateral_amount"}), "collateral_value", 901));
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(std::get<chain::LoanContractTransaction>(decoded(*built)).collateral_amount, 901u);
}

TEST(TransactionBuilder, StorageValueForms) {
  const auto value_of = [](std::uint8_t code, std::string_view nested, json::Value v) -> std::string {
    const auto bytes = create_transaction_from_json(storage(code, nested, std::move(v)));
    if (!bytes) return "error: " + bytes.error();
    EXPECT_EQ(bytes->size(), chain::framed_length(*chain::transaction_kind_from_code(code)));
    EXPECT_EQ(bytes->at(0), code);
    return std::visit(
        [](const auto& tx) -> std::string {
          if constexpr (requires { tx.value; tx.key; }) {
            using V = std::decay_t<decltype(tx.value)>;
            if constexpr (std::is_same_v<V, std::string>) return tx.value;
            else if constexpr (std::is_same_v<V, bool>) return tx.value ? "true" : "false";
            else return base::to_decimal(static_cast<base::i128>(tx.value));
          }
          return "?";
        },
        decoded(*bytes));
  };
  EXPECT_EQ(value_of(102, "unsigned_storageu8", 300), "44");
  EXPECT_EQ(value_of(103, "unsigned_storageu16", 70000), "4464");
  EXPECT_EQ(value_of(101, "unsigned_storagebool", false), "false");
  EXPECT_EQ(value_of(108, "unsigned_storagei8", 127), "127");
  EXPECT_EQ(value_of(108, "unsigned_storagei8", -128), "-128");
  EXPECT_EQ(value_of(108, "unsigned_storagei8", "-128"), "-128");
  EXPECT_EQ(value_of(108, "unsigned_storagei8", " +5 "), "5");
  EXPECT_EQ(value_of(112, "unsigned_storagei128", "9223372036854775808"), "9223372036854775808");
  EXPECT_EQ(value_of(112, "unsigned_storagei128", "-170141183460469231731687303715884105728"),
            "-170141183460469231731687303715884105728");
  const auto u128 = create_transaction_from_json(
      storage(106, "unsigned_storageu128", "340282366920938463463374607431768211455"));
  ASSERT_TRUE(u128.has_value()) << u128.error();
  EXPECT_EQ(std::get<chain::StorageU128Transaction>(decoded(*u128)).value, ~base::u128{0});
  // The fields may also sit at the top level.
  json::Object flat = *storage(104, "unsigned_storageu32", 9).find("unsigned_storageu32")->as_object();
  flat.set("signature", test::sig_hex(16));
  const auto top = create_transaction_from_json(flat);
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(top->size(), 787u);
}

TEST(TransactionBuilder, HelpersReadTimestampAndSignedValue) {
  EXPECT_EQ(json_read_timestamp(J(R"({"timestamp":"1","time":2})")), 2u);
  EXPECT_EQ(json_read_timestamp(J(R"({"time":-2})")), std::nullopt);
  EXPECT_EQ(json_read_value(J(R"({"value":" -7 "})")), base::i128{-7});
  EXPECT_EQ(json_read_value(J(R"({"value":9223372036854775808})")), std::nullopt);
  EXPECT_EQ(json_read_value(J(R"({"value":"-"})")), std::nullopt);
}

}  // namespace
}  // namespace tarnwickfell::client
