// The type-code table: every code's body length, unknown codes, and the
// decoder dispatch by code.
#include "chain/transaction_kind.hpp"

#include <gtest/gtest.h>

#include <map>

#include "chain/block_transaction.hpp"

namespace tarnwickfell::chain {
namespace {

// Framed record lengths (type code included) of every kind.
const std::map<int, std::size_t> kFramedLengths = {
    {0, 49},    {1, 13},    {2, 750},   {3, 725},   {4, 922},   {5, 861},   {6, 1471},  {7, 1492},
    {8, 781},   {9, 733},   {10, 728},  {11, 724},  {12, 723},  {100, 701}, {101, 784}, {102, 784},
    {103, 785}, {104, 787}, {105, 791}, {106, 799}, {107, 995}, {108, 784}, {109, 785}, {110, 787},
    {111, 791}, {112, 799}, {113, 783}, {200, 733}, {201, 734}, {202, 866},
};

TEST(TransactionKind, BodyLengthOfEveryCode) {
  for (int code = 0; code < 256; ++code) {
    const auto u = static_cast<std::uint8_t>(code);
    const auto it = kFramedLengths.find(code);
    if (it == kFramedLengths.end()) {
      EXPECT_EQ(tx_body_length(u), 0u) << code;
      EXPECT_FALSE(transaction_kind_from_code(u)) << code;
    } else {
      EXPECT_EQ(tx_body_length(u) + 1, it->second) << code;
      ASSERT_TRUE(transaction_kind_from_code(u)) << code;
      EXPECT_EQ(framed_length(*transaction_kind_from_code(u)), it->second) << code;
    }
  }
}

TEST(TransactionKind, DispatchRefusesCodesWithoutADecoder) {
  for (int code : {13, 99, 255}) {
    auto r = decode_transaction(static_cast<std::uint8_t>(code), base::Bytes(100));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown transaction type: " + std::to_string(code));
  }
}

// Every kind decoded here refuses a body one byte short or long.
TEST(TransactionKind, DispatchChecksTheBodyLengthOfEveryKind) {
  for (int code = 0; code <= 255; ++code) {
    const std::size_t length = tx_body_length(static_cast<std::uint8_t>(code));
    if (length == 0) continue;  // no such kind
    for (std::size_t n : {length - 1, length + 1}) {
      auto r = decode_transaction(static_cast<std::uint8_t>(code), base::Bytes(n));
      ASSERT_FALSE(r) << code << " " << n;
      EXPECT_EQ(r.error(), "Invalid Byte Count") << code << " " << n;
    }
  }
}

}  // namespace
}  // namespace tarnwickfell::chain
