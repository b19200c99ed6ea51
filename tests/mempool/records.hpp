// Well-formed records of the user kinds for the mempool tests: addresses,
// signatures and transfers that differ where a test needs them to.
#pragma once
#include <string>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/delete_key.hpp"
#include "chain/governance_kinds.hpp"
#include "chain/kinds/asset_kinds.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/marketing.hpp"
#include "chain/kinds/swap.hpp"
#include "chain/kinds/vanity_address.hpp"
#include "chain/storage_kinds.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::mempool::testing {

// The short-address text whose 20 bytes all hold `n`.
inline std::string address(std::uint8_t n) {
  chain::ShortAddress a{};
  // The fill writes n over the whole array, so the dot and the network byte have to be set after
  // it. The result of formatting is dereferenced unchecked, which relies on these two bytes making
  // the address well formed.
  a.fill(n);
  a[20] = chain::kAddressDot;
  a[21] = chain::kTestNetworkByte;
  return *chain::format_short_address(a);
}

// A signature-shaped hex text (666 bytes) distinct per `n`.
inline std::string signature(std::uint32_t n) {
  base::Bytes b(chain::kSignatureSize, 0x39);
  // Bytes 1 to 4 take n with its low byte first, and byte 0 keeps the filler. For n = 1 the text
  // starts 3901000000 and goes on with 39; for n = 1,000,001 it starts 3941420f00.
  for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return base::hex_lower(b);
}

// Fills with spaces on the right up to width. A text longer than width is cut without notice, so
// two long names with the same start would become equal.
inline std::string padded(std::string s, std::size_t width = 15) {
  s.resize(width, ' ');
  return s;
}

// Only the time and the signature follow n; parties, amounts and coin stay at their defaults
// unless given. Two calls with different n are thus separate transactions that add up in the sums
// of one sender, 110 each by default.
inline chain::TransferTransaction transfer(std::uint32_t n, std::uint8_t from = 1, std::uint8_t to = 2,
                                           std::uint64_t value = 100, std::uint64_t fee = 10,
                                           std::string coin = "VEKT", std::uint32_t series = 0) {
  chain::TransferTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.value = value;
  tx.coin = padded(std::move(coin));
  // With a series other than 0 the pending spend is found under the name with its number, such as
  // "ART_3", and not under the padded name.
  tx.nft_series = series;
  tx.sender = address(from);
  tx.receiver = address(to);
  tx.txfee = fee;
  tx.signature = signature(n);
  return tx;
}

// A 64-digit hash text distinct per `n`.
inline std::string hash_text(std::uint8_t n) { return base::hex_lower(base::Bytes(32, n)); }

// The ticker does not depend on n, so two of these records differ in time and signature but claim
// the same token.
inline chain::CreateTokenTransaction create_token(std::uint32_t n, std::uint8_t creator = 1) {
  chain::CreateTokenTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.creator = address(creator);
  tx.ticker = padded("TOK");
  tx.number = 1000;
  tx.hard_limit = 1;
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::CreateNftTransaction create_nft(std::uint32_t n, std::uint8_t creator = 1) {
  chain::CreateNftTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.creator = address(creator);
  tx.series = 1;
  tx.nft_name = padded("ART");
  // The item and description are padded to 100 bytes, while the name has the 15 of a ticker.
  tx.item_ipfs = padded("ipfs", 100);
  tx.count = 3;
  tx.desc = padded("desc", 100);
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::BurnTransaction burn(std::uint32_t n, std::uint8_t who = 1, std::uint64_t value = 5,
                                   std::string coin = "VEKT") {
  chain::BurnTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.address = address(who);
  tx.coin = padded(std::move(coin));
  tx.value = value;
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

// Uses the ticker and default creator of create_token, so the two can be used as a pair.
inline chain::IssueTokenTransaction issue_token(std::uint32_t n, std::uint8_t creator = 1) {
  chain::IssueTokenTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.creator = address(creator);
  tx.ticker = padded("TOK");
  tx.number = 50;
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::MarketingTransaction marketing(std::uint32_t n, std::uint8_t who = 1) {
  chain::MarketingTransaction tx;
  tx.time = 1'700'000'000 + n;
  // "banner" fills its six bytes exactly; a longer type would be cut by padded.
  tx.ad_type = padded("banner", 6);
  tx.keyword = padded("coin", 40);
  tx.displayed = padded("site", 100);
  tx.advertiser = address(who);
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

// The amounts of the two sides all differ, so a test can tell which were added: side 1 gives 100,
// tip 1 and fee 5, side 2 gives 7, tip 2 and fee 9. The offer expires 60 after its timestamp.
inline chain::SwapTransaction swap(std::uint32_t n, std::uint8_t a = 1, std::uint8_t b = 2) {
  chain::SwapTransaction tx;
  tx.timestamp = 1'700'000'000 + n;
  tx.offer_expiration = tx.timestamp + 60;
  tx.ticker1 = padded("VEKT");
  tx.value1 = 100;
  tx.ticker2 = padded("TOK");
  tx.value2 = 7;
  tx.sender1 = address(a);
  tx.sender2 = address(b);
  tx.tip1 = 1;
  tx.tip2 = 2;
  tx.txfee1 = 5;
  tx.txfee2 = 9;
  tx.signature1 = signature(n);
  // The offset keeps the second signature apart from the first, and from those of other records as
  // long as every n stays below 1,000,000.
  tx.signature2 = signature(n + 1'000'000);
  return tx;
}

inline chain::LoanContractTransaction loan_contract(std::uint32_t n, std::uint8_t lender = 1,
                                                    std::uint8_t borrower = 2) {
  chain::LoanContractTransaction tx;
  tx.timestamp = 1'700'000'000 + n;
  tx.loan_coin = padded("VEKT");
  tx.loan_amount = 1000;
  tx.lender = address(lender);
  // The collateral field is 21 bytes wide, not 15, so it does not equal padded("TOK") until it is
  // cut.
  tx.collateral = padded("TOK", 21);
  tx.collateral_amount = 50;
  tx.borrower = address(borrower);
  tx.payment_period = "m";
  tx.payment_number = 2;
  tx.payment_amount = 600;
  tx.txfee = 10;
  // The txid is what a payment's contract_hash must name: loan_contract(7) is met by hash_text(7).
  // The cast keeps only the low eight bits of n, so contracts 7 and 263 would share a txid though
  // their signatures differ.
  tx.txid = hash_text(static_cast<std::uint8_t>(n));
  tx.signature1 = signature(n);
  tx.signature2 = signature(n + 1'000'000);
  return tx;
}

// The contract is given as text and not checked, so a test can name one that exists nowhere. By
// default the payer is address 2, the default borrower of loan_contract.
inline chain::ContractPaymentTransaction loan_payment(std::uint32_t n, std::string contract_hash,
                                                      std::uint8_t payer = 2, std::uint64_t payback = 300,
                                                      std::uint64_t tip = 3) {
  chain::ContractPaymentTransaction tx;
  tx.timestamp = 1'700'000'000 + n;
  tx.payback_amount = payback;
  tx.contract_hash = std::move(contract_hash);
  tx.address = address(payer);
  tx.tip = tip;
  tx.txfee = 10;
  // The txid is the same for every payment; only time and signature tell two payments with equal
  // arguments apart.
  tx.txid = hash_text(0);
  tx.signature = signature(n);
  return tx;
}

inline chain::CollateralClaimTransaction collateral_claim(std::uint32_t n, std::uint8_t who = 1) {
  chain::CollateralClaimTransaction tx;
  tx.time = 1'700'000'000 + n;
  // Fixed, so it names the contract of loan_contract(9) and of no smaller n.
  tx.contract_hash = hash_text(9);
  tx.address = address(who);
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::VanityAddressTransaction vanity(std::uint32_t n, std::uint8_t who = 1) {
  chain::VanityAddressTransaction tx;
  tx.timestamp = 1'700'000'000 + n;
  tx.address = address(who);
  // The same vanity text whatever n and who are, so two records with different owners ask for one
  // name.
  tx.vanity_address = "abcdefghijklmnopqrst.vekt";
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::StorageKeyTransaction storage_key(std::uint32_t n, std::uint8_t who = 1) {
  chain::StorageKeyTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.address = address(who);
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

// V is deduced from the argument and selects both the record type and its code. A bare string
// literal would deduce a char pointer, so text has to be passed as a std::string.
template <class V>
chain::StorageValueTransaction<V> storage_value(std::uint32_t n, V value, std::uint8_t who = 1) {
  chain::StorageValueTransaction<V> tx;
  tx.txtype = chain::StorageValueKind<V>::code;
  tx.time = 1'700'000'000 + n;
  tx.storagekey = hash_text(4);
  tx.key = padded("field", chain::kStorageFieldKeySize);
  tx.value = std::move(value);
  tx.address = address(who);
  // Only text values set previous. As the branch is discarded at compile time for any other V,
  // those record types need no such member.
  if constexpr (std::is_same_v<V, std::string>) tx.previous = hash_text(0);
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::DeleteKeyTransaction delete_key(std::uint32_t n, std::uint8_t who = 1) {
  chain::DeleteKeyTransaction tx;
  tx.time = 1'700'000'000 + n;
  // Storage key and field name are the ones storage_value writes, so this record deletes the entry
  // that one sets.
  tx.storagekey = hash_text(4);
  tx.key = padded("field", chain::kStorageFieldKeySize);
  tx.address = address(who);
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::ProposalKeyTransaction proposal_key(std::uint32_t n, std::uint8_t who = 1) {
  chain::ProposalKeyTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.proposal_hash = hash_text(5);
  tx.address = address(who);
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::ProposalVoteTransaction proposal_vote(std::uint32_t n, std::uint8_t who = 1) {
  chain::ProposalVoteTransaction tx;
  tx.time = 1'700'000'000 + n;
  // Shared with activation_vote, so both votes point at one proposal key. It is not derived from
  // proposal_key, whose own proposal hash is hash_text(5).
  tx.proposal_key = hash_text(6);
  tx.address = address(who);
  tx.vote = 1;
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

inline chain::ActivationVoteTransaction activation_vote(std::uint32_t n, std::uint8_t who = 1) {
  chain::ActivationVoteTransaction tx;
  tx.time = 1'700'000'000 + n;
  tx.proposal_key = hash_text(6);
  tx.development_hash = hash_text(7);
  // The width comes from the chain's own constant, so the padding follows if that field changes
  // size.
  tx.development_location = padded("https://example.org/dev", chain::kDevelopmentLocationSize);
  tx.address = address(who);
  tx.vote = 1;
  tx.txfee = 10;
  tx.signature = signature(n);
  return tx;
}

}  // namespace tarnwickfell::mempool::testing
