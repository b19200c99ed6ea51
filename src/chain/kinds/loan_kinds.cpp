// Loan contract, loan payment and collateral claim: body codecs with their
// failure texts, unsigned JSON forms and hashes.
#include "chain/kinds/loan_kinds.hpp"

#include "chain/kinds/coin_kinds.hpp"
#include "chain/kinds/record_codec.hpp"

namespace tarnwickfell::chain {

// Converts three loan records between framed bytes, structs and unsigned JSON, and hashes that
// JSON. Each decoder lets open_body reject a wrong length and then reads the fields in body order;
// its encoder writes the same order after the type code, so the two must change together. A field
// that fails its check ends the conversion with an error text, and the partly built record or
// buffer is dropped. The hash functions take the unsigned base struct, so a full record can be
// passed while its signatures stay out of the hash.
std::expected<LoanContractTransaction, std::string> loan_contract_from_bytes(base::ByteView body,
                                                                             std::uint8_t txtype) {
  // The length is settled before any field is read: a short or long body comes back as an error
  // here, whereas running out of bytes in a later read would panic.
  auto reader = open_body(body, TransactionKind::LoanContract);
  if (!reader) return std::unexpected(reader.error());
  LoanContractTransaction tx;
  // The type code precedes the body and is not part of it, so the caller's value is stored as
  // given.
  tx.txtype = txtype;
  tx.timestamp = reader->integer<std::uint32_t>();
  tx.loan_coin = reader->text(kCoinWidth);
  tx.loan_amount = reader->integer<std::uint64_t>();
  // The two addresses are the only fields whose contents can stop this decoder; the integer, text
  // and hex reads have no error to return.
  if (auto r = reader->short_address(tx.lender, "Invalid lender short address bytes"); !r)
    return std::unexpected(r.error());
  tx.collateral = reader->text(kCollateralWidth);
  tx.collateral_amount = reader->integer<std::uint64_t>();
  if (auto r = reader->short_address(tx.borrower, "Invalid borrower short address bytes"); !r)
    return std::unexpected(r.error());
  tx.payment_period = reader->text(kPaymentPeriodWidth);
  tx.payment_number = reader->integer<std::uint8_t>();
  tx.payment_amount = reader->integer<std::uint64_t>();
  tx.grace_period = reader->integer<std::uint8_t>();
  tx.max_late_value = reader->integer<std::uint64_t>();
  tx.txfee = reader->integer<std::uint64_t>();
  tx.txid = reader->hex(kHashWidth);
  tx.signature1 = reader->hex(kSignatureWidth);
  tx.signature2 = reader->hex(kSignatureWidth);
  // The last signature starts at 825 and takes 666 bytes, ending at 1,491, the full body length.
  // If a read above is dropped or narrowed, this call panics rather than returning an error.
  reader->finish();
  return tx;
}

std::expected<base::Bytes, std::string> loan_contract_to_bytes(const LoanContractTransaction& tx) {
  // RecordWriter::text appends whatever length it is given, so the widths are checked first. The
  // total checked in finish would miss errors that cancel out: a 14-byte loan_coin with a 22-byte
  // collateral keeps the total but shifts the fields between them. Sizes count bytes, so a
  // non-ASCII UTF-8 character uses up more than one.
  if (!fixed_widths_hold(
          {{tx.loan_coin, kCoinWidth}, {tx.collateral, kCollateralWidth}, {tx.payment_period, kPaymentPeriodWidth}}))
    return std::unexpected(std::string("Invalid fixed-width loan transaction field"));
  RecordWriter out(TransactionKind::LoanContract, tx.txtype);
  out.integer(tx.timestamp);
  out.text(tx.loan_coin);
  out.integer(tx.loan_amount);
  auto lender = address_field(tx.lender, "Invalid lender short address");
  if (!lender) return std::unexpected(lender.error());
  out.address(*lender);
  out.text(tx.collateral);
  out.integer(tx.collateral_amount);
  auto borrower = address_field(tx.borrower, "Invalid borrower short address");
  if (!borrower) return std::unexpected(borrower.error());
  out.address(*borrower);
  out.text(tx.payment_period);
  out.integer(tx.payment_number);
  out.integer(tx.payment_amount);
  out.integer(tx.grace_period);
  out.integer(tx.max_late_value);
  out.integer(tx.txfee);
  // The caller must have filled in the txid before encoding, since it is not computed here. It
  // needs 64 hex digits, and each signature below needs 1,332.
  if (auto r = out.hex(tx.txid, kHashWidth, "loan contract txid"); !r) return std::unexpected(r.error());
  if (auto r = out.hex(tx.signature1, kSignatureWidth, "loan contract signature1"); !r)
    return std::unexpected(r.error());
  if (auto r = out.hex(tx.signature2, kSignatureWidth, "loan contract signature2"); !r)
    return std::unexpected(r.error());
  // finish is callable only on an rvalue, hence the move. It gives the buffer away, so nothing may
  // be written to the writer afterwards.
  return std::move(out).finish();
}

// This text is the hash input, so member names and their order matter as much as the values:
// renaming or reordering one gives existing contracts a different hash.
std::string serialize_unsigned_loan_contract(const UnsignedLoanContractTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("timestamp", tx.timestamp)
        .field("loan_coin", tx.loan_coin)
        .field("loan_amount", tx.loan_amount)
        .field("lender", tx.lender)
        .field("collateral", tx.collateral)
        .field("collateral_amount", tx.collateral_amount)
        .field("borrower", tx.borrower)
        .field("payment_period", tx.payment_period)
        .field("payment_number", tx.payment_number)
        .field("payment_amount", tx.payment_amount)
        .field("grace_period", tx.grace_period)
        .field("max_late_value", tx.max_late_value)
        .field("txfee", tx.txfee);
  });
}

std::string loan_contract_tx_hash(const UnsignedLoanContractTransaction& tx) {
  return json_hash(serialize_unsigned_loan_contract(tx));
}

std::expected<ContractPaymentTransaction, std::string> loan_payment_from_bytes(base::ByteView body,
                                                                               std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::LoanPayment);
  if (!reader) return std::unexpected(reader.error());
  ContractPaymentTransaction tx;
  tx.txtype = txtype;
  tx.timestamp = reader->integer<std::uint32_t>();
  tx.payback_amount = reader->integer<std::uint64_t>();
  tx.contract_hash = reader->hex(kHashWidth);
  if (auto r = reader->short_address(tx.address, "Invalid payer short address bytes"); !r)
    return std::unexpected(r.error());
  tx.tip = reader->integer<std::uint64_t>();
  tx.txfee = reader->integer<std::uint64_t>();
  tx.txid = reader->hex(kHashWidth);
  tx.signature = reader->hex(kSignatureWidth);
  // The signature starts at 114 and ends at 780, which is the whole payment body.
  reader->finish();
  return tx;
}

// No width check is needed up front because this record has no fixed-width text. Its strings are
// hex or an address, and each is checked as it is converted.
std::expected<base::Bytes, std::string> loan_payment_to_bytes(const ContractPaymentTransaction& tx) {
  RecordWriter out(TransactionKind::LoanPayment, tx.txtype);
  out.integer(tx.timestamp);
  out.integer(tx.payback_amount);
  // A hash of 62 valid hex digits fails with "Invalid loan payment contract hash byte count"; text
  // that is not hex reports the decoder's reason instead, whatever its length.
  if (auto r = out.hex(tx.contract_hash, kHashWidth, "loan payment contract hash"); !r)
    return std::unexpected(r.error());
  auto address = address_field(tx.address, "Invalid payer short address");
  if (!address) return std::unexpected(address.error());
  out.address(*address);
  out.integer(tx.tip);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.txid, kHashWidth, "loan payment txid"); !r) return std::unexpected(r.error());
  if (auto r = out.hex(tx.signature, kSignatureWidth, "loan payment signature"); !r)
    return std::unexpected(r.error());
  return std::move(out).finish();
}

// The contract hash is part of the hashed form, so the payment's own hash depends on which
// contract it names.
std::string serialize_unsigned_contract_payment(const UnsignedContractPaymentTransaction& tx) {
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("timestamp", tx.timestamp)
        .field("payback_amount", tx.payback_amount)
        .field("contract_hash", tx.contract_hash)
        .field("address", tx.address)
        .field("tip", tx.tip)
        .field("txfee", tx.txfee);
  });
}

std::string contract_payment_tx_hash(const UnsignedContractPaymentTransaction& tx) {
  return json_hash(serialize_unsigned_contract_payment(tx));
}

std::expected<CollateralClaimTransaction, std::string> collateral_claim_from_bytes(base::ByteView body,
                                                                                   std::uint8_t txtype) {
  auto reader = open_body(body, TransactionKind::CollateralClaim);
  if (!reader) return std::unexpected(reader.error());
  CollateralClaimTransaction tx;
  tx.txtype = txtype;
  tx.time = reader->integer<std::uint32_t>();
  tx.contract_hash = reader->hex(kHashWidth);
  if (auto r = reader->short_address(tx.address, "Invalid collateral claimant short address bytes"); !r)
    return std::unexpected(r.error());
  tx.txfee = reader->integer<std::uint64_t>();
  tx.signature = reader->hex(kSignatureWidth);
  reader->finish();
  return tx;
}

// A claim carries no txid field, unlike the contract and the payment; its hash comes from
// collateral_claim_tx_hash when needed.
std::expected<base::Bytes, std::string> collateral_claim_to_bytes(const CollateralClaimTransaction& tx) {
  RecordWriter out(TransactionKind::CollateralClaim, tx.txtype);
  out.integer(tx.time);
  if (auto r = out.hex(tx.contract_hash, kHashWidth, "collateral claim contract hash"); !r)
    return std::unexpected(r.error());
  auto address = address_field(tx.address, "Invalid collateral claimant short address");
  if (!address) return std::unexpected(address.error());
  out.address(*address);
  out.integer(tx.txfee);
  if (auto r = out.hex(tx.signature, kSignatureWidth, "collateral claim signature"); !r)
    return std::unexpected(r.error());
  return std::move(out).finish();
}

std::string serialize_unsigned_collateral_claim(const UnsignedCollateralClaimTransaction& tx) {
  // Capturing by reference is fine because unsigned_json runs the lambda before it returns. It has
  // already written txtype by then, so adding it here would duplicate the member.
  return unsigned_json(tx.txtype, [&](CompactObject& o) {
    o.field("time", tx.time)
        .field("contract_hash", tx.contract_hash)
        .field("address", tx.address)
        .field("txfee", tx.txfee);
  });
}

std::string collateral_claim_tx_hash(const UnsignedCollateralClaimTransaction& tx) {
  return json_hash(serialize_unsigned_collateral_claim(tx));
}

}  // namespace tarnwickfell::chain
