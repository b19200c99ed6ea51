// Reply readers shared by the lookup tools: the node's text, undecoded bytes,
// JSON results, blocks and transaction records as JSON, fixed-width numbers.
//
// Every reader here checks the reply's form before it decodes: a reply that
// is not the expected form is the node's text (reported as an error, escaped)
// or undecoded bytes, never numbers or records. Records of every kind are
// rendered by the one signed-record renderer (signed_record_json); each
// printer only chooses the wrapper around it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "client/lookup.hpp"

namespace tarnwickfell::client {

// The payload as text: lossy UTF-8, Unicode white space trimmed, control
// characters escaped for the terminal.
std::string trimmed_node_text(base::ByteView payload);

// A text of the node's own (valid UTF-8 beginning with "error", any case):
// its failure answers, which must never be decoded as data.
bool is_node_error_text(base::ByteView payload);

// `size` zero bytes: the failure form of the node's mempool counts.
bool is_zero_bytes(base::ByteView payload, std::size_t size);

// The node's text as an error; a blank payload is no answer.
Answer node_text_reply(base::ByteView payload);

// A payload a tool cannot decode: its text as an error; a payload of white
// space only as the {"hex": ...} object (on standard error); empty is no answer.
Answer undecoded_reply(base::ByteView payload);

// The pretty JSON text of a result.
Answer json_result(const base::json::Value& value);
// {"key": value}
base::json::Value one_member(std::string key, base::json::Value value);

// A stored block (header, miner proof, records) as the object
// {"vrf_block": {"unmined_block": {...}, "vrf": N}, "proof": hex, "transactions": [...]}.
std::expected<base::json::Value, std::string> block_json(base::ByteView block_bytes);

// A block reply: the block as JSON; the node's text or undecoded bytes otherwise.
Answer block_reply(base::ByteView payload);

// One record (type code and exactly its kind's body) as its signed record.
std::expected<base::json::Value, std::string> record_json(base::ByteView record);

// A stored or pending transaction of command 17 (u32 height, one record):
// {"block": height, "transaction": signed record}.
std::expected<base::json::Value, std::string> stored_transaction_json(base::ByteView payload);

// Records back to back as {"transactions": [...]}: each record that decodes
// is its signed record; one that does not is {"error": text, "hex": bytes}
// in its place, and the records around it print as usual. After an unknown
// type code or a cut-off record the rest cannot be framed: it stands as one
// last {"error", "hex"} element.
base::json::Value pending_records_json(base::ByteView payload);

// Amount of 1e-8 units as "whole.8digits".
std::string amount_text(std::uint64_t units);

}  // namespace tarnwickfell::client
