// The node's loan replies (key=value lines) as JSON documents: one contract
// (the reply to command 33, or one block of the reply to command 37) and the
// contracts of an address (the whole reply to command 37).
//
// Lines are split at line feeds and trimmed; a line without "=" is skipped.
// Every key other than the payment lines becomes a member in the order of
// first appearance (a repeated key replaces the value in place); a payment
// line "payment_N_FIELD" (N >= 1, digits with an optional "+") puts FIELD
// into element N-1 of "payments", which comes last. Values: "" stays a
// string, a digit string within 64 bits an integer, a decimal text with a
// point (digits, ".", "-") a number with its digits unchanged (null beyond
// the range of a double), anything else a string.
//
// Contract. No input fails. A payment number sizes "payments" only as far as
// the reply holds lines: a number beyond the count of lines in the text is
// an ordinary member under its full key, so a short reply can never make a
// long array.
#pragma once
#include <string_view>

#include "base/json.hpp"

namespace tarnwickfell::client {

base::json::Value loan_value_to_json(std::string_view value);
base::json::Value loan_text_to_json(std::string_view text);
// {"address": text, "contracts": count (or the number of loans), "loans": [...]}
base::json::Value loans_text_to_json(std::string_view text);

}  // namespace tarnwickfell::client
