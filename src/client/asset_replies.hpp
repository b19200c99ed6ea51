// Reply readers of the asset and account lookups: balances (command 23),
// token lists and records (31, 35), NFT lists and items (32, 36), loan
// texts (33, 37), storage prices and answers (52, 53), proposals (57).
//
// Every reader checks the reply's form before it decodes: the node's
// "error" texts are errors, never records or balances; a reply of the wrong
// size or with a field that does not read is the node's text (escaped) or
// undecoded bytes, reported as an error. Names from the node lose their
// padding (blanks and NUL bytes) at the end; coin amounts are written
// exactly from their units (coin_number, amount_text); numbers inside a
// node's JSON answer are written as they came.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "client/lookup.hpp"

namespace tarnwickfell::client {

// Command 23: 27-byte records (name, series, amount) as {"balances": [...]}.
Answer balance_sheet_reply(base::ByteView payload);
// Command 31: 79-byte records (name, hash text) as {"tokens": [...]}.
Answer token_list_reply(base::ByteView payload);
// Command 35: the token record with its two hash lists.
Answer token_record_reply(base::ByteView payload);
// Command 32: 60-byte records grouped by the origin's 64 hex digits, {"nfts": {...}}.
Answer nft_list_reply(base::ByteView payload);
// Command 36: the item's 199-byte head and its 109-byte history entries.
Answer nft_record_reply(base::ByteView payload);
// Commands 33 and 37: the key=value text as the loan document(s).
Answer loan_reply(base::ByteView payload);
Answer loans_reply(base::ByteView payload);
// Commands 53 and 57: a JSON answer re-printed with its numbers as sent; an
// object whose one member is "error" is the node's refusal.
Answer json_answer_reply(base::ByteView payload);

// The 42-byte price of a storage lookup (command 52).
struct StorageCost {
  std::uint32_t total_bytes = 0;
  std::uint64_t cost_per_byte = 0;
  std::uint64_t total_cost = 0;
  std::string payment_address;  // canonical text address
};
inline constexpr std::size_t kStorageCostSize = 42;
// The price when the payload is 42 bytes whose address part reads.
std::optional<StorageCost> storage_cost(base::ByteView payload);
// {"payment_address", "total_cost", "cost_per_byte", "total_bytes"}
base::json::Value storage_cost_json(const StorageCost& cost);
// Command 52 for the price lookup: the cost document or the node's text.
Answer storage_cost_reply(base::ByteView payload);

}  // namespace tarnwickfell::client
