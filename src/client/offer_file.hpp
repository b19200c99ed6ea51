// The offer file of a two-party transaction as the second party's check
// tool reads it, and the texts its terms are shown in.
//
// Abstraction. An offer is the first party's signed transaction file: one
// JSON object. Each term is read from the top level by its key; a key that
// is absent or holds a value of another kind reads as the default (the
// empty text, 0). An integer is a JSON number written as a whole number of
// at most 2^64 - 1 without fraction or exponent; anything else is absent.
// A top-level value that is not an object has every key absent.
//
// Contract. read_offer reads the whole file as UTF-8: "Error reading file: "
// + the path as typed when it cannot be read or is not UTF-8, "Error parsing
// JSON in file: " + the path when it is not JSON (each with a line feed).
// Amounts are shown exactly, in coins: the 1e-8 units as a decimal without
// trailing zeros (1.5, 1, 0.00000001, 0), never rounded through a binary
// fraction. Dates are shown in the computer's local time zone.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "chain/kinds/loan_kinds.hpp"
#include "chain/kinds/swap.hpp"

namespace tarnwickfell::client {

class Offer {
 public:
  explicit Offer(base::json::Value value) : value_(std::move(value)) {}
  std::string text(std::string_view key) const;
  std::uint64_t integer(std::string_view key) const;

 private:
  base::json::Value value_;
};

std::expected<Offer, std::string> read_offer(std::string_view path);

// The record's members as the transaction file names and orders them, up to
// the hash (txtype first, the fees last).
base::json::Object loan_contract_members(const chain::UnsignedLoanContractTransaction& c);
base::json::Object swap_members(const chain::UnsignedSwapTransaction& s);

// Units of 1e-8 coin as an exact decimal without trailing zeros.
std::string exact_amount(std::uint64_t units);

// Seconds since 1970 in local time as `format` (strftime); "invalid date"
// when no calendar date can be formed.
std::string local_date(std::uint32_t seconds, const char* format = "%Y-%m-%d");

}  // namespace tarnwickfell::client
