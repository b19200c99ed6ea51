// Coin amounts and decimal values as JSON numbers, written exactly: the
// digits of the amount itself, in the layout the tools' documents use for
// numbers (plain for 1e-5 <= |v| < 1e16 with at least one digit after the
// point, 0.0 for zero, exponent form like 1e-8 or 2.5e-6 otherwise).
//
// An Amount of 1e-8 units is never taken through a double: 10,000 units
// print 0.0001 and 18,446,744,073,709,551,615 units print
// 184467440737.09551615 (a double would give 184467440737.09552).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tarnwickfell::client {

// The units as coins (units / 100,000,000) in the number layout above.
base::json::Value coin_number(std::uint64_t units);

// A decimal text (an optional "-", digits with at most one ".", at least one
// digit, nothing else) in the number layout above, its digits unchanged;
// nothing for any other text.
std::optional<base::json::Value> decimal_number(std::string_view text);

}  // namespace tarnwickfell::client
