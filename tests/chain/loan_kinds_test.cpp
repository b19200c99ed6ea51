// Loan contract, loan payment and collateral claim records against bodies
// laid out field by field at their fixed offsets, and their failure texts.
#include "chain/kinds/loan_kinds.hpp"

#include <gtest/gtest.h>

#include "record_bytes.hpp"

namespace tarnwickfell::chain {
namespace {

using test::address_bytes;
using test::address_text;
using test::Body;
using test::padded;

// Fields follow one another without gaps, so an offset is the previous offset plus that field's
// width: the coin at 4 takes 15 bytes and the amount starts at 19. Two 666-byte signatures at 159
// and 825 end at 1,491. Integers are little-endian, and the type code is not part of the body.
Body contract_body() {
  Body b(1491);
  b.u32(0, 1'700'000'008)
      .raw(4, padded("VEKT", 15))
      .u64(19, 5'000'000'000)
      .raw(27, address_bytes(0x71))
      .raw(49, padded("ART_00012", 21))
      .u64(70, 1)
      .raw(78, address_bytes(0x72))
      .raw(100, "w")
      .u8(101, 12)
      .u64(102, 1'000'000'000)
      .u8(110, 2)
      .u64(111, 50'000'000)
      .u64(119, 300'000'000)
      .raw(127, test::hash_bytes(0x80))
      .raw(159, test::signature_bytes(10))
      .raw(825, test::signature_bytes(11));
  return b;
}

// Holds the same values as contract_body in their decoded form, so the two must be changed
// together. Coin and collateral keep their padding to 15 and 21 characters, and a 22-byte address
// becomes 40 hex digits plus the network suffix.
LoanContractTransaction contract_record() {
  LoanContractTransaction tx;
  tx.timestamp = 1'700'000'008;
  tx.loan_coin = padded("VEKT", 15);
  tx.loan_amount = 5'000'000'000;
  tx.lender = address_text(0x71);
  tx.collateral = padded("ART_00012", 21);
  tx.collateral_amount = 1;
  tx.borrower = address_text(0x72);
  tx.payment_period = "w";
  tx.payment_number = 12;
  tx.payment_amount = 1'000'000'000;
  tx.grace_period = 2;
  tx.max_late_value = 50'000'000;
  tx.txfee = 300'000'000;
  tx.txid = test::hash_hex(0x80);
  tx.signature1 = test::signature_hex(10);
  tx.signature2 = test::signature_hex(11);
  return tx;
}

TEST(LoanContractKind, GoldenRecord) {
  // The text must match to the character, key order and padding spaces included, because the
  // transaction hash is taken over it.
  const std::string json = R"({"txtype":7,"timestamp":1700000008,"loan_coin":"VEKT           ",)"
                           R"("loan_amount":5000000000,"lender":")" + address_text(0x71) +
                           R"(","collateral":"ART_00012            ","collateral_amount":1,"borrower":")" +
                           address_text(0x72) +
                           R"(","payment_period":"w","payment_number":12,"payment_amount":1000000000,)"
                           R"("grace_period":2,"max_late_value":50000000,"txfee":300000000})";
  // The 7 is passed to the decoder, expected as the first byte of the encoded record and used to
  // pick the decoder in the dispatch.
  test::expect_golden(contract_body(), 7, contract_record(), json, loan_contract_from_bytes, loan_contract_to_bytes,
                      serialize_unsigned_loan_contract, loan_contract_tx_hash);
}

// The unsigned text leaves these three fields out, so filling them in later does not change the
// hash that the contract is known by.
TEST(LoanContractKind, TxidAndSignaturesLieOutsideTheHash) {
  LoanContractTransaction a = contract_record();
  LoanContractTransaction b = a;
  b.txid = test::hash_hex(0x01);
  b.signature1 = test::signature_hex(1);
  b.signature2 = test::signature_hex(2);
  EXPECT_EQ(loan_contract_tx_hash(a), loan_contract_tx_hash(b));
}

// Decoding replaces an unreadable coin with a fixed notice instead of failing. The notice is 18
// characters and the field is 15, so the width check stops the record from being encoded with a
// different coin than it came with.
TEST(LoanContractKind, InvalidUtf8LoanCoinDecodesButDoesNotEncode) {
  Body body = contract_body();
  // Overwrites the first of the coin's 15 bytes. 0xFF cannot occur anywhere in valid UTF-8.
  body.raw(4, base::Bytes{0xFF});
  auto tx = loan_contract_from_bytes(body.bytes());
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->loan_coin, "Invalid UTF-8 Data");
  test::expect_error(loan_contract_to_bytes(*tx), "Invalid fixed-width loan transaction field");
}

// Its contract hash is the txid used in contract_body and its payer is that contract's borrower.
// The signature starts at 114 and ends the body at 114 + 666 = 780.
Body payment_body() {
  Body b(780);
  b.u32(0, 1'700'000'009)
      .u64(4, 1'000'000'000)
      .raw(12, test::hash_bytes(0x80))
      .raw(44, address_bytes(0x72))
      .u64(66, 77)
      .u64(74, 1'000'000)
      .raw(82, test::hash_bytes(0x90))
      .raw(114, test::signature_bytes(12));
  return b;
}

// Mirrors payment_body value for value. The txid and signature are compared as part of the record
// but do not appear in the unsigned text below.
ContractPaymentTransaction payment_record() {
  ContractPaymentTransaction tx;
  tx.timestamp = 1'700'000'009;
  tx.payback_amount = 1'000'000'000;
  tx.contract_hash = test::hash_hex(0x80);
  tx.address = address_text(0x72);
  tx.tip = 77;
  tx.txfee = 1'000'000;
  tx.txid = test::hash_hex(0x90);
  tx.signature = test::signature_hex(12);
  return tx;
}

TEST(LoanPaymentKind, GoldenRecord) {
  const std::string json = R"({"txtype":8,"timestamp":1700000009,"payback_amount":1000000000,"contract_hash":")" +
                           test::hash_hex(0x80) + R"(","address":")" + address_text(0x72) +
                           R"(","tip":77,"txfee":1000000})";
  test::expect_golden(payment_body(), 8, payment_record(), json, loan_payment_from_bytes, loan_payment_to_bytes,
                      serialize_unsigned_contract_payment, contract_payment_tx_hash);
}

// This layout has no txid: the signature follows the fee directly, at 66, and 66 + 666 gives 732.
// The claimant is the lender of contract_body.
Body claim_body() {
  Body b(732);
  b.u32(0, 1'700'000'010)
      .raw(4, test::hash_bytes(0x80))
      .raw(36, address_bytes(0x71))
      .u64(58, 300'000'000)
      .raw(66, test::signature_bytes(13));
  return b;
}

// The time field is called time here and not timestamp, and the JSON key follows it. Renaming the
// key would change the hash of claims.
CollateralClaimTransaction claim_record() {
  CollateralClaimTransaction tx;
  tx.time = 1'700'000'010;
  tx.contract_hash = test::hash_hex(0x80);
  tx.address = address_text(0x71);
  tx.txfee = 300'000'000;
  tx.signature = test::signature_hex(13);
  return tx;
}

TEST(CollateralClaimKind, GoldenRecord) {
  const std::string json = R"({"txtype":9,"time":1700000010,"contract_hash":")" + test::hash_hex(0x80) +
                           R"(","address":")" + address_text(0x71) + R"(","txfee":300000000})";
  test::expect_golden(claim_body(), 9, claim_record(), json, collateral_claim_from_bytes, collateral_claim_to_bytes,
                      serialize_unsigned_collateral_claim, collateral_claim_tx_hash);
}

// Lengths one byte to either side of the exact size are refused. Those bodies are all zeros and so
// lack the address separator as well, yet the byte count is what gets reported, so it is checked
// first.
TEST(LoanKinds, DecodeFailures) {
  Body lender = contract_body();
  // Both addresses are broken and the lender is named, which fixes the order in which they are
  // decoded.
  lender.raw(27, test::broken_address_bytes()).raw(78, test::broken_address_bytes());
  Body borrower = contract_body();
  borrower.raw(78, test::broken_address_bytes());
  Body payer = payment_body();
  payer.raw(44, test::broken_address_bytes());
  Body claimant = claim_body();
  claimant.raw(36, test::broken_address_bytes());
  test::expect_decode_failures({
      {"contract short", 7, Body(1490), "Invalid Byte Count"},
      {"contract long", 7, Body(1492), "Invalid Byte Count"},
      {"contract lender first", 7, lender, "Invalid lender short address bytes"},
      {"contract borrower", 7, borrower, "Invalid borrower short address bytes"},
      {"payment short", 8, Body(779), "Invalid Byte Count"},
      {"payment long", 8, Body(781), "Invalid Byte Count"},
      {"payment payer", 8, payer, "Invalid payer short address bytes"},
      {"claim short", 9, Body(731), "Invalid Byte Count"},
      {"claim long", 9, Body(733), "Invalid Byte Count"},
      {"claim claimant", 9, claimant, "Invalid collateral claimant short address bytes"},
  });
}

// Records with two faults pin the order of the checks, since the first failure decides the text. A
// fixed-width field is reported before a bad address, the lender before the borrower, and a
// payment's contract hash before its payer.
TEST(LoanKinds, EncodeFailures) {
  LoanContractTransaction trimmed = contract_record();
  trimmed.collateral.pop_back();  // 20 bytes
  trimmed.lender = "x";
  LoanContractTransaction period = contract_record();
  // The period takes exactly one byte in the body, so an empty one fails the width check.
  period.payment_period = "";
  LoanContractTransaction lender = contract_record();
  // The assignment runs from right to left and sets both addresses to "x".
  lender.lender = lender.borrower = "x";
  LoanContractTransaction borrower = contract_record();
  borrower.borrower = "x";
  LoanContractTransaction txid = contract_record();
  // 62 digits are still valid hex, for 31 bytes, so this reaches the byte count check. Dropping a
  // single digit, as the contract hash does below, fails earlier as an odd number.
  txid.txid.resize(62);
  ContractPaymentTransaction contract_hash = payment_record();
  contract_hash.contract_hash.pop_back();
  contract_hash.address = "x";
  ContractPaymentTransaction payer = payment_record();
  payer.address = "x";
  ContractPaymentTransaction payment_txid = payment_record();
  payment_txid.txid[0] = 'Z';
  CollateralClaimTransaction claim_hash = claim_record();
  // Two more digits make 33 bytes, one too many for a hash.
  claim_hash.contract_hash.resize(66, '0');
  CollateralClaimTransaction claimant = claim_record();
  claimant.address = "x";
  CollateralClaimTransaction claim_signature = claim_record();
  // Empty text is reported as a wrong byte count and not as bad hex.
  claim_signature.signature.clear();
  test::expect_encode_failures({
      {"contract collateral width before the lender", trimmed, "Invalid fixed-width loan transaction field"},
      {"contract period width", period, "Invalid fixed-width loan transaction field"},
      {"contract lender first", lender, "Invalid lender short address"},
      {"contract borrower", borrower, "Invalid borrower short address"},
      {"contract txid", txid, "Invalid loan contract txid byte count"},
      {"payment contract hash before the payer", contract_hash,
       "Invalid loan payment contract hash hex: Odd number of digits"},
      {"payment payer", payer, "Invalid payer short address"},
      {"payment txid", payment_txid, "Invalid loan payment txid hex: Invalid character 'Z' at position 0"},
      {"claim contract hash", claim_hash, "Invalid collateral claim contract hash byte count"},
      {"claim claimant", claimant, "Invalid collateral claimant short address"},
      {"claim signature", claim_signature, "Invalid collateral claim signature byte count"},
  });
}

}  // namespace
}  // namespace tarnwickfell::chain
