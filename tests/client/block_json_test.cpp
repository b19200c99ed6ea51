// Block transactions as JSON: the layout of the printed members and a block
// holding every kind printed, read back and rebuilt to its stored bytes.
#include "client/block_json.hpp"

#include <gtest/gtest.h>

#include "client/every_kind.hpp"
#include "client/transaction_builder.hpp"
#include "store/block_loading.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;
using test::every_kind;

// The result points into printed, so the caller must keep that value alive while using it. A
// temporary argument lasts only until the end of the full expression. EXPECT is used because
// ASSERT cannot return from a function with a result.
const json::Object& signed_record(const json::Value& printed, std::string_view variant) {
  const json::Object* outer = printed.as_object();
  EXPECT_EQ(outer->size(), 1u);
  EXPECT_EQ(outer->members()[0].first, variant);
  return *outer->members()[0].second.as_object();
}

// Keeps the order in which the object holds its members, which is what the layout checks compare.
std::vector<std::string> keys(const json::Object& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o) out.push_back(k);
  return out;
}

TEST(BlockJson, TransferIsLaidOutAsNestedPrettyObjects) {
  const auto all = every_kind();
  // Index 2 is the transfer because every_kind() begins with genesis and rewards. The coin keeps
  // its padding to 15 characters in the output.
  const std::string text = json::to_pretty(transaction_json(all[2]));
  const std::string expected = "{\n  \"Transfer\": {\n    \"unsigned_transfer\": {\n      \"txtype\": 2,\n"
                               "      \"time\": 1000,\n      \"value\": 25,\n      \"coin\": \"VEKT           \",\n"
                               "      \"nft_series\": 3,\n      \"sender\": \"" + test::addr(1) + "\",\n"
                               "      \"receiver\": \"" + test::addr(2) + "\",\n      \"txfee\": 7\n    },\n"
                               "    \"signature\": \"" + test::sig_hex(1) + "\"\n  }\n}";
  EXPECT_EQ(text, expected);
}

TEST(BlockJson, MembersFollowEachKindsOrder) {
  const auto all = every_kind();
  // Searches by type code because codes and positions part ways after 12: code 100 sits at index
  // 13. An unknown code gives a default value instead of a printed transaction.
  const auto find = [&](std::uint8_t code) {
    for (const auto& tx : all)
      if (chain::type_code(chain::transaction_kind(tx)) == code) return transaction_json(tx);
    return json::Value();
  };
  const std::vector<std::string> unsigned_only{"unsigned"};
  // Genesis and rewards carry no signature, so the unsigned object is their only member.
  EXPECT_EQ(keys(signed_record(find(0), "Genesis")), unsigned_only);
  EXPECT_EQ(keys(signed_record(find(1), "Rewards")), unsigned_only);
  EXPECT_EQ(keys(signed_record(find(7), "Lender")),
            (std::vector<std::string>{"unsigned_loan_contract", "hash", "signature1", "signature2"}));
  EXPECT_EQ(keys(signed_record(find(8), "Borrower")),
            (std::vector<std::string>{"unsigned_contract_payment", "hash", "signature"}));
  // Held in a named variable because string_kind refers into it and is used in a later statement.
  const json::Value string_printed = find(107);
  const json::Object& string_kind = signed_record(string_printed, "StorageString");
  // The string kind alone is expected to have "previous", between address and txfee. The one-byte
  // kind below shows the same list without it.
  EXPECT_EQ(keys(*string_kind.find("unsigned_storage")->as_object()),
            (std::vector<std::string>{"txtype", "time", "storagekey", "key", "value", "address", "previous", "txfee"}));
  EXPECT_EQ(keys(*signed_record(find(102), "StorageU8").find("unsigned_storageu8")->as_object()),
            (std::vector<std::string>{"txtype", "time", "storagekey", "key", "value", "address", "txfee"}));

  // The text is built while printed is still alive, so returning a string avoids handing out a
  // pointer into a local value.
  const auto value_text = [&](std::uint8_t code, std::string_view variant, std::string_view key) {
    const json::Value printed = find(code);
    return json::to_compact(*signed_record(printed, variant).find(key)->as_object()->find("value"));
  };
  EXPECT_EQ(value_text(111, "StorageI64", "unsigned_storagei64"), "-1");
  // This is 2^128 - 1, and the signed case two lines on is -(2^126). Both lie outside the 64-bit
  // range, so every digit must survive without a double in between.
  EXPECT_EQ(value_text(106, "StorageU128", "unsigned_storageu128"), "340282366920938463463374607431768211455");
  EXPECT_EQ(value_text(101, "StorageBool", "unsigned_storagebool"), "true");
  EXPECT_EQ(value_text(112, "StorageI128", "unsigned_storagei128"), "-85070591730234615865843651857942052864");
  const json::Value token = find(3);
  EXPECT_EQ(json::to_compact(*signed_record(token, "Token").find("unsigned_create_token")->as_object()->find("ticker")),
            "\"TOKN           \"");
}

// The printed element in the shape the transaction builder reads: the
// storage kinds as printed (nested unsigned object, signature beside it),
// every other kind with its unsigned members lifted to the top level.
// A 128-bit storage value beyond the 64-bit range is handed over as text, the
// form in which the builder takes such numbers.
json::Value builder_input(json::Object signed_object) {
  // Copied out because the object is changed further down. The code relies on the unsigned part
  // being the first member, as the printer writes it.
  const std::string unsigned_key = signed_object.members()[0].first;
  if (unsigned_key.starts_with("unsigned_storage") || unsigned_key == "unsigned_deletekey") {
    json::Object& fields = *signed_object.find(unsigned_key)->as_object();
    const json::Value* value = fields.find("value");
    // True only when neither 64-bit type can hold the number: -1 fits the signed one and
    // 18446744073709551615 the unsigned one, so both stay numbers, while 2^128 - 1 becomes text.
    // The null check covers kinds without a value, such as the delete-key record.
    if (value != nullptr && value->is_integer() && !value->as_i64() && !value->as_u64()) {
      fields.set("value", json::to_compact(*value));
    }
    return signed_object;
  }
  const json::Value& unsigned_value = signed_object.members()[0].second;
  json::Object flat = *unsigned_value.as_object();
  // Starts at 1 to skip the unsigned object, whose members are already in flat. What remains is
  // the hash, where there is one, and the signatures.
  for (std::size_t i = 1; i < signed_object.size(); ++i) flat.set(signed_object.members()[i].first, signed_object.members()[i].second);
  return flat;
}

TEST(BlockJson, BlockOfEveryKindRoundTripsThroughThePrinter) {
  chain::BlockRecord block;
  block.header.unmined_block = chain::new_unmined_block(test::addr(99), test::hash_hex('0'), 12345, 1700000000, 7);
  block.header.vrf = 42;
  block.miner_proof = test::sig_hex(0x77);
  block.transactions = every_kind();
  const auto bytes = chain::block_to_bytes(block);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const auto decoded = store::load_by_binary_data(*bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // Codes 0 to 12, 100 to 113 and 200 to 202 make 13 + 14 + 3 = 30. A kind added to every_kind()
  // has to raise this count and the one below.
  ASSERT_EQ(decoded->transactions.size(), 30u);

  json::Array printed;
  for (const auto& tx : decoded->transactions) serialize_transaction_json(tx, printed);
  // Goes through text and the parser instead of using the array directly, so a number or escape
  // that is damaged in printing or reading shows up in the comparison.
  const auto reread = json::parse(json::to_pretty(json::Value(printed)));
  ASSERT_TRUE(reread.has_value());
  const json::Array& elements = *reread->as_array();
  ASSERT_EQ(elements.size(), 30u);

  for (std::size_t i = 0; i < elements.size(); ++i) {
    const json::Object& outer = *elements[i].as_object();
    const json::Object& signed_object = *outer.members()[0].second.as_object();
    const auto code = chain::type_code(chain::transaction_kind(decoded->transactions[i]));
    if (code <= 1) {  // no builder for genesis and rewards: compare the members
      // Compared with the transaction as it was before storing, so this covers the byte form and
      // the JSON form together.
      EXPECT_EQ(elements[i], transaction_json(block.transactions[i])) << "element " << i;
      continue;
    }
    const auto rebuilt = create_transaction_from_json(builder_input(signed_object));
    ASSERT_TRUE(rebuilt.has_value()) << "kind " << int(code) << ": " << rebuilt.error();
    // The rebuilt record must equal the stored bytes of the same position, so a lost blank, a
    // swapped signature or a rounded number fails here. The code is cast to int because a uint8_t
    // would print as a character.
    EXPECT_EQ(*rebuilt, decoded->records[i]) << "kind " << int(code);
  }
}

}  // namespace
}  // namespace tarnwickfell::client
