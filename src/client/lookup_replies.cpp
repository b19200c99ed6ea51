// Reply readers shared by the lookup tools: texts, fallbacks, blocks and
// records as JSON.
#include "client/lookup_replies.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/block_transaction.hpp"
#include "chain/transaction_kind.hpp"
#include "client/block_json.hpp"
#include "client/terminal_text.hpp"
#include "store/block_loading.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;

constexpr std::size_t kHeightSize = 4;

json::Value undecoded_element(std::string error, base::ByteView bytes) {
  json::Object o;
  o.set("error", json::Value(std::move(error)));
  o.set("hex", json::Value(base::hex_lower(bytes)));
  return json::Value(std::move(o));
}

}  // namespace

std::string trimmed_node_text(base::ByteView payload) {
  const std::string lossy = base::utf8_lossy(base::as_chars(payload));
  return printable_node_text(base::trim_white_space(lossy));
}

bool is_node_error_text(base::ByteView payload) {
  const std::string_view text = base::as_chars(payload);
  if (text.size() < 5 || !base::utf8_valid(text)) return false;
  return base::to_lowercase(text.substr(0, 5)) == "error";
}

bool is_zero_bytes(base::ByteView payload, std::size_t size) {
  return payload.size() == size && std::all_of(payload.begin(), payload.end(), [](std::uint8_t b) { return b == 0; });
}

Answer node_text_reply(base::ByteView payload) {
  std::string text = trimmed_node_text(payload);
  if (text.empty()) return Answer::none();
  return Answer::error(std::move(text));
}

Answer undecoded_reply(base::ByteView payload) {
  if (payload.empty()) return Answer::none();
  std::string text = trimmed_node_text(payload);
  if (!text.empty()) return Answer::error(std::move(text));
  return Answer::error(json::to_pretty(one_member("hex", json::Value(base::hex_lower(payload)))));
}

Answer json_result(const json::Value& value) { return Answer::result(json::to_pretty(value)); }

json::Value one_member(std::string key, json::Value value) {
  json::Object o;
  o.set(std::move(key), std::move(value));
  return json::Value(std::move(o));
}

std::expected<json::Value, std::string> block_json(base::ByteView block_bytes) {
  auto block = store::load_by_binary_data(block_bytes);
  if (!block) return std::unexpected(block.error());
  const chain::UnminedBlock& u = block->header.unmined_block;
  json::Object unmined;
  unmined.set("timestamp", json::Value(u.timestamp));
  unmined.set("miner", json::Value(u.miner));
  unmined.set("previous_hash", json::Value(u.previous_hash));
  unmined.set("next_block_difficulty", json::Value(u.next_block_difficulty));
  unmined.set("nonce", json::Value(static_cast<unsigned>(u.nonce)));
  json::Object vrf_block;
  vrf_block.set("unmined_block", json::Value(std::move(unmined)));
  vrf_block.set("vrf", json::Value(block->header.vrf));
  json::Array transactions;
  for (const auto& tx : block->transactions) serialize_transaction_json(tx, transactions);
  json::Object out;
  out.set("vrf_block", json::Value(std::move(vrf_block)));
  out.set("proof", json::Value(block->miner_proof));
  out.set("transactions", json::Value(std::move(transactions)));
  return json::Value(std::move(out));
}

Answer block_reply(base::ByteView payload) {
  if (auto block = block_json(payload)) return json_result(*block);
  return undecoded_reply(payload);
}

std::expected<json::Value, std::string> record_json(base::ByteView record) {
  if (record.empty()) return std::unexpected(std::string("Empty record"));
  const std::uint8_t code = record[0];
  const std::size_t body = chain::tx_body_length(code);
  if (body == 0) return std::unexpected("Unknown transaction type: " + base::to_decimal(std::uint64_t{code}));
  if (record.size() != 1 + body) return std::unexpected(std::string("Invalid Byte Count"));
  auto tx = chain::decode_transaction(code, record.subspan(1));
  if (!tx) return std::unexpected(tx.error());
  return signed_record_json(*tx);
}

std::expected<json::Value, std::string> stored_transaction_json(base::ByteView payload) {
  if (payload.size() <= kHeightSize) return std::unexpected(std::string("Reply too short for a transaction"));
  auto record = record_json(payload.subspan(kHeightSize));
  if (!record) return std::unexpected(record.error());
  json::Object out;
  out.set("block", json::Value(base::load_le<std::uint32_t>(payload.data())));
  out.set("transaction", std::move(*record));
  return json::Value(std::move(out));
}

json::Value pending_records_json(base::ByteView payload) {
  json::Array records;
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::uint8_t code = payload[at];
    const std::size_t body = chain::tx_body_length(code);
    if (body == 0 || at + 1 + body > payload.size()) {
      records.push_back(undecoded_element(
          body == 0 ? "Unknown transaction type: " + base::to_decimal(std::uint64_t{code})
                    : "Truncated transaction record at offset " + base::to_decimal(std::uint64_t{at}),
          payload.subspan(at)));
      break;
    }
    const base::ByteView record = payload.subspan(at, 1 + body);
    auto rendered = record_json(record);
    records.push_back(rendered ? std::move(*rendered) : undecoded_element(rendered.error(), record));
    at += 1 + body;
  }
  return one_member("transactions", json::Value(std::move(records)));
}

std::string amount_text(std::uint64_t units) {
  std::string fraction = base::to_decimal(units % 100'000'000);
  fraction.insert(0, 8 - fraction.size(), '0');
  return base::to_decimal(units / 100'000'000) + "." + fraction;
}

}  // namespace tarnwickfell::client
