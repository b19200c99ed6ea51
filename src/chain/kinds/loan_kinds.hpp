// The kinds of a loan's life: loan contract (7), loan payment (8) and
// collateral claim (9).
//
// Body layouts (offsets after the type code):
//   loan contract 1,491: timestamp u32 @0, loan_coin text 15 @4, loan_amount u64 @19,
//     lender address @27, collateral text 21 @49, collateral_amount u64 @70,
//     borrower address @78, payment_period text 1 @100, payment_number u8 @101,
//     payment_amount u64 @102, grace_period u8 @110, max_late_value u64 @111,
//     txfee u64 @119, txid hash @127, signature1 @159, signature2 @825
//   loan payment 780: timestamp u32 @0, payback_amount u64 @4, contract_hash @12,
//     address @44, tip u64 @66, txfee u64 @74, txid hash @82, signature @114
//   collateral claim 732: time u32 @0, contract_hash @4, address @36, txfee u64 @58,
//     signature @66
// A contract's `txid` is its own transaction hash; `txid` fields lie outside
// the hashed forms, and so do the signatures.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "base/hex.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kCollateralWidth = 21;
inline constexpr std::size_t kPaymentPeriodWidth = 1;

struct UnsignedLoanContractTransaction {
  std::uint8_t txtype = type_code(TransactionKind::LoanContract);
  std::uint32_t timestamp = 0;
  std::string loan_coin;  // 15 bytes with padding
  std::uint64_t loan_amount = 0;
  std::string lender;
  std::string collateral;  // 21 bytes
  std::uint64_t collateral_amount = 0;
  std::string borrower;
  std::string payment_period;  // 1 byte: d, w or m
  std::uint8_t payment_number = 0;
  std::uint64_t payment_amount = 0;
  std::uint8_t grace_period = 0;
  std::uint64_t max_late_value = 0;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedLoanContractTransaction&) const = default;
};
struct LoanContractTransaction : UnsignedLoanContractTransaction {
  std::string txid;  // 64 hex digits
  std::string signature1;
  std::string signature2;
  bool operator==(const LoanContractTransaction&) const = default;
};

struct UnsignedContractPaymentTransaction {
  std::uint8_t txtype = type_code(TransactionKind::LoanPayment);
  std::uint32_t timestamp = 0;
  std::uint64_t payback_amount = 0;
  std::string contract_hash;  // 64 hex digits
  std::string address;
  std::uint64_t tip = 0;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedContractPaymentTransaction&) const = default;
};
struct ContractPaymentTransaction : UnsignedContractPaymentTransaction {
  std::string txid;
  std::string signature;
  bool operator==(const ContractPaymentTransaction&) const = default;
};

struct UnsignedCollateralClaimTransaction {
  std::uint8_t txtype = type_code(TransactionKind::CollateralClaim);
  std::uint32_t time = 0;
  std::string contract_hash;
  std::string address;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedCollateralClaimTransaction&) const = default;
};
struct CollateralClaimTransaction : UnsignedCollateralClaimTransaction {
  std::string signature;
  bool operator==(const CollateralClaimTransaction&) const = default;
};

std::expected<LoanContractTransaction, std::string> loan_contract_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::LoanContract));
std::expected<base::Bytes, std::string> loan_contract_to_bytes(const LoanContractTransaction& tx);
std::string serialize_unsigned_loan_contract(const UnsignedLoanContractTransaction& tx);
std::string loan_contract_tx_hash(const UnsignedLoanContractTransaction& tx);

std::expected<ContractPaymentTransaction, std::string> loan_payment_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::LoanPayment));
std::expected<base::Bytes, std::string> loan_payment_to_bytes(const ContractPaymentTransaction& tx);
std::string serialize_unsigned_contract_payment(const UnsignedContractPaymentTransaction& tx);
std::string contract_payment_tx_hash(const UnsignedContractPaymentTransaction& tx);

std::expected<CollateralClaimTransaction, std::string> collateral_claim_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::CollateralClaim));
std::expected<base::Bytes, std::string> collateral_claim_to_bytes(const CollateralClaimTransaction& tx);
std::string serialize_unsigned_collateral_claim(const UnsignedCollateralClaimTransaction& tx);
std::string collateral_claim_tx_hash(const UnsignedCollateralClaimTransaction& tx);

}  // namespace tarnwickfell::chain
