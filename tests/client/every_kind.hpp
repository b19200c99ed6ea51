// One filled-in record of every transaction kind, with padded texts, valid
// addresses and hex fields, for the client's JSON round trips.
#pragma once
#include <string>
#include <vector>

#include "base/json.hpp"
#include "chain/block_transaction.hpp"
#include "support/chain_fixtures.hpp"

namespace tarnwickfell::client::test {

// Fills with blanks on the right, and also cuts text longer than width, so the result is exactly
// width characters: "VEKT" at 15 gains eleven blanks.
inline std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}
// 64 digits stand for 32 bytes. Callers pass a different digit for each hash so that mixed-up
// fields do not compare equal.
inline std::string hash_hex(char digit) { return std::string(64, digit); }
inline std::string sig_hex(std::uint8_t fill = 0x5A) { return base::hex_lower(tarnwickfell::test::signature_bytes(fill)); }
inline std::string addr(std::uint8_t seed) { return tarnwickfell::test::address_text(seed); }

// The JSON object of a complete transfer, as a signed transaction file holds it.
inline base::json::Object transfer_object() {
  base::json::Object o;
  o.set("txtype", 2);
  // This flat form says "timestamp" where the printed block JSON says "time", and it leaves out
  // nft_series, so the two are not interchangeable.
  o.set("timestamp", 1000);
  o.set("value", 25);
  o.set("coin", padded("VEKT", 15));
  o.set("sender", addr(1));
  o.set("receiver", addr(2));
  o.set("txfee", 7);
  o.set("signature", sig_hex(1));
  return o;
}

// Records are in rising order of type code, and the block JSON tests depend on it: they take index
// 2 as the transfer and expect 30 entries. Times, fees and seeds vary between records so that a
// swapped field is noticed.
inline std::vector<chain::BlockTransaction> every_kind() {
  using namespace chain;
  std::vector<BlockTransaction> out;
  // The quotes and the backslash force escaping in JSON. The tab in the NFT description further
  // down does the same for a control character.
  out.push_back(GenesisTransaction{0, padded("We are all \"here\"\\", 48)});
  out.push_back(RewardsTransaction{1, 1700000000u, 5000000000u});
  TransferTransaction transfer;
  // Assigning through the base reference fills the unsigned fields from one list and leaves the
  // signature to be set separately. The list is positional, so a new or moved field in the base
  // shifts the values here.
  static_cast<UnsignedTransferTransaction&>(transfer) = {2, 1000, 25, padded("VEKT", 15), 3, addr(1), addr(2), 7};
  transfer.signature = sig_hex(1);
  out.push_back(transfer);
  CreateTokenTransaction token;
  static_cast<UnsignedCreateTokenTransaction&>(token) = {3, 1001, addr(3), padded("TOKN", 15), 1000000, 44, 9};
  token.signature = sig_hex(2);
  out.push_back(token);
  CreateNftTransaction nft;
  static_cast<UnsignedCreateNftTransaction&>(nft) = {4, 1002, addr(4), 2, 1, padded("ART", 15), padded("ipfs://x", 100), 10,
                                                     padded("desc\twith tab", 100), 11};
  nft.signature = sig_hex(3);
  out.push_back(nft);
  MarketingTransaction marketing;
  static_cast<UnsignedMarketingTransaction&>(marketing) = {5, 1003, 77, padded("banner", 6), padded("kw", 40),
                                                           padded("top", 100), 4, 5, 600, 700, addr(5), 12};
  marketing.signature = sig_hex(4);
  out.push_back(marketing);
  SwapTransaction swap;
  // Both sides of the swap get different coins, amounts, addresses and signature fills, so
  // exchanging the two sides changes the record.
  static_cast<UnsignedSwapTransaction&>(swap) = {6, 1004, 2000, padded("AAA", 15), 1, 100, padded("BBB", 15), 2, 200,
                                                 addr(6), addr(7), 3, 4, 5, 6};
  swap.signature1 = sig_hex(5);
  swap.signature2 = sig_hex(6);
  out.push_back(swap);
  LoanContractTransaction lender;
  // The second coin text is 21 characters wide, not 15 as in the other coin fields.
  static_cast<UnsignedLoanContractTransaction&>(lender) = {7, 1005, padded("VEKT", 15), 500, addr(8), padded("TOKN", 21),
                                                           900, addr(9), "w", 12, 50, 3, 10, 13};
  // Printed under the name "hash", between the unsigned part and the signatures.
  lender.txid = hash_hex('a');
  lender.signature1 = sig_hex(7);
  lender.signature2 = sig_hex(8);
  out.push_back(lender);
  ContractPaymentTransaction borrower;
  static_cast<UnsignedContractPaymentTransaction&>(borrower) = {8, 1006, 60, hash_hex('b'), addr(10), 2, 14};
  borrower.txid = hash_hex('c');
  borrower.signature = sig_hex(9);
  out.push_back(borrower);
  CollateralClaimTransaction claim;
  static_cast<UnsignedCollateralClaimTransaction&>(claim) = {9, 1007, hash_hex('d'), addr(11), 15};
  claim.signature = sig_hex(10);
  out.push_back(claim);
  BurnTransaction burn;
  static_cast<UnsignedBurnTransaction&>(burn) = {10, 1008, addr(12), padded("VEKT", 15), 0, 33, 16};
  burn.signature = sig_hex(11);
  out.push_back(burn);
  IssueTokenTransaction issue;
  static_cast<UnsignedIssueTokenTransaction&>(issue) = {11, 1009, addr(13), padded("TOKN", 15), 5000, 17};
  issue.signature = sig_hex(12);
  out.push_back(issue);
  VanityAddressTransaction vanity;
  static_cast<UnsignedVanityAddressTransaction&>(vanity) = {12, 1010, addr(14), "abcdefghijklmnopqrst.vekt", 18};
  vanity.signature = sig_hex(13);
  out.push_back(vanity);
  out.push_back(StorageKeyTransaction{100, 1011, addr(15), 19, sig_hex(14)});
  // The type of the argument selects the record type, which is why the calls spell out types such
  // as std::uint8_t{250}: a plain 250 would make an int record. The seed also sets time and fee,
  // so seed 16 gives time 1028 and fee 36.
  const auto value_tx = [&](auto value, std::uint8_t code, std::uint8_t seed) {
    StorageValueTransaction<decltype(value)> tx;
    tx.txtype = code;
    tx.time = 1012 + seed;
    tx.storagekey = hash_hex('e');
    tx.key = padded("field", 50);
    tx.value = value;
    tx.address = addr(seed);
    // Discarded at compile time for other value types, so their records need no member named
    // previous.
    if constexpr (std::is_same_v<decltype(value), std::string>) tx.previous = hash_hex('f');
    tx.txfee = 20 + seed;
    tx.signature = sig_hex(seed);
    out.push_back(tx);
  };
  // The values sit at or near the edges of their types, such as -128 for eight bits and all ones
  // for 64 and 128 bits, so a narrowing or a lost sign changes the result.
  value_tx(true, 101, 16);
  value_tx(std::uint8_t{250}, 102, 17);
  value_tx(std::uint16_t{65000}, 103, 18);
  value_tx(std::uint32_t{4000000000u}, 104, 19);
  value_tx(std::uint64_t{18446744073709551615ull}, 105, 20);
  value_tx(~base::u128{0}, 106, 21);
  value_tx(padded("chunk of text", 180), 107, 22);
  value_tx(std::int8_t{-128}, 108, 23);
  value_tx(std::int16_t{-32768}, 109, 24);
  value_tx(std::int32_t{-5}, 110, 25);
  value_tx(std::int64_t{-1}, 111, 26);
  // -(2^126) is well below the smallest 64-bit number, so it exercises the signed 128-bit path
  // through the JSON text.
  value_tx(-(base::i128{1} << 126), 112, 27);
  out.push_back(DeleteKeyTransaction{113, 1040, hash_hex('1'), padded("field", 50), addr(28), 21, sig_hex(28)});
  out.push_back(ProposalKeyTransaction{200, 1041, hash_hex('2'), addr(29), 22, sig_hex(29)});
  out.push_back(ProposalVoteTransaction{201, 1042, hash_hex('3'), addr(30), 1, 23, sig_hex(30)});
  // The two hashes use different digits, so reading them in the wrong order would not go
  // unnoticed.
  out.push_back(ActivationVoteTransaction{202, 1043, hash_hex('4'), hash_hex('5'), padded("https://example.org/doc", 100),
                                          addr(31), 0, 24, sig_hex(31)});
  return out;
}

}  // namespace tarnwickfell::client::test
