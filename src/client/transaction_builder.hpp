// The JSON transaction builder: one JSON object describing a signed
// transaction turned into its record bytes (kind byte and body).
//
// Abstraction. create_transaction_from_json reads the kind from `txtype` (at
// the top level, or for the storage kinds inside their nested unsigned
// object), then the kind's fields in a fixed order, builds the signed record
// and hands it to the kind's encoder. It never signs, hashes, resolves an
// address or talks to a node: hash, signature and address texts go to the
// encoders as written.
//
// Contract. The first field that is absent or not of its form ends the build
// with that field's text ("Missing timestamp.", "Missing or invalid coin.",
// ...); nothing after it is read. Integers go into narrower fields by their
// low bits (txtype 258 is a transfer, a hard_limit of 300 is stored as 44);
// only the signed storage values are range-checked. An encoder's refusal
// comes back behind the kind's prefix ("Failed to serialize transfer
// transaction: Invalid receiver short address"). The encoders refuse a fixed
// text of the wrong width, so the bytes returned always have the kind's
// record length. Pure: no file, socket or shared state.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "chain/kinds/loan_kinds.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kMissingTxtype = "Missing txtype.";
inline constexpr std::string_view kNoSuchTransactionType = "No such transaction type";

std::expected<base::Bytes, std::string> create_transaction_from_json(const base::json::Value& object);

// `timestamp` when it holds an integer (0 to 2^64-1), else `time` when it
// does, else nothing.
std::optional<std::uint64_t> json_read_timestamp(const base::json::Value& object);

// `value` as a signed integer: a JSON integer within the signed 64-bit
// range, or a text that, trimmed of white space, is a decimal integer with an
// optional sign within the signed 128-bit range.
std::optional<base::i128> json_read_value(const base::json::Value& object);

struct LoanContractFields {
  std::uint32_t timestamp = 0;
  std::string loan_coin;
  std::uint64_t loan_amount = 0;
  std::string lender;
  std::string collateral;
  std::uint64_t collateral_amount = 0;
  std::string borrower;
  std::string payment_period;
  std::uint8_t payment_number = 0;
  std::uint64_t payment_amount = 0;
  std::uint8_t grace_period = 0;
  std::uint64_t max_late_value = 0;
  std::uint64_t txfee = 0;
};

// The unsigned loan contract record from its fields, copied as given.
chain::UnsignedLoanContractTransaction new_loan_contract_record(std::uint8_t txtype, LoanContractFields fields);

}  // namespace tarnwickfell::client
