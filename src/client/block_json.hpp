// Block transactions as JSON: one printer for every kind of a decoded block.
//
// transaction_json gives the object with one member: the variant's name
// ("Transfer", "StorageU8", ...) holding the signed record, whose first member
// is the unsigned record under the kind's key ("unsigned_transfer", ...),
// followed by "hash" where the kind has one and the signature members.
// Integers are written in decimal (signed storage values with their sign,
// 128-bit values with all their digits), booleans as literals, fixed-width
// texts exactly as decoded, fill included. Genesis and rewards carry only
// their "unsigned" member.
#pragma once
#include <string>

#include "base/json.hpp"
#include "chain/block_transaction.hpp"

namespace tarnwickfell::client {

base::json::Value transaction_json(const chain::BlockTransaction& tx);
// The signed record alone ({"unsigned_transfer": {...}, "signature": ...}):
// the one rendering of a record that every printer of transactions wraps.
base::json::Value signed_record_json(const chain::BlockTransaction& tx);

// Appends the transaction as the next element of a block's "transactions" array.
void serialize_transaction_json(const chain::BlockTransaction& tx, base::json::Array& transactions);

}  // namespace tarnwickfell::client
