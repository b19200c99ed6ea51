// Asset and account reply readers: each layout's size and fields are checked
// first, then decoded into the document the tool prints.
#include "client/asset_replies.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/number.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "client/coin_number.hpp"
#include "client/loan_lookup_json.hpp"
#include "client/lookup_replies.hpp"

namespace tarnwickfell::client {
namespace {

namespace json = base::json;

// Layouts (integers little-endian).
constexpr std::size_t kNameSize = 15;
constexpr std::size_t kBalanceRecordSize = kNameSize + 4 + 8;
constexpr std::size_t kTokenEntrySize = kNameSize + 64;
constexpr std::size_t kNftEntrySize = 32 + kNameSize + 4 + 1 + 8;
constexpr std::size_t kTokenHeadSize = kNameSize + 32 + 22 + 8 + 4 + 1 + 4;  // up to the first count: 86
constexpr std::size_t kNftHeadSize = kNameSize + 4 + 32 + 22 + 100 + 22 + 4;  // 199
constexpr std::size_t kNftHistorySize = 32 + 4 + 1 + 1 + 22 + 22 + kNameSize + 4 + 8;  // 109

enum class Decoding { Lossy, Checked };  // U+FFFD per bad sequence, or "Invalid UTF-8 Data"

bool is_padding(char32_t c) { return c == 0 || base::is_white_space(c); }

// A padded field as text: trailing padding (white space and NUL bytes) goes;
// leading white space goes too unless `keep_leading`.
std::string field_text(base::ByteView bytes, Decoding decoding, bool keep_leading = false) {
  std::string text = decoding == Decoding::Lossy ? base::utf8_lossy(base::as_chars(bytes)) : base::utf8_field_to_string(bytes);
  // Trailing padding: walk back over whole scalars.
  std::size_t end = 0, pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::utf8_next(text, pos);
    if (!is_padding(c)) end = pos;
  }
  text.resize(end);
  if (keep_leading) return text;
  return std::string(base::trim_white_space(text));
}

std::uint32_t u32_at(base::ByteView p, std::size_t at) { return base::load_le<std::uint32_t>(p.data() + at); }
std::uint64_t u64_at(base::ByteView p, std::size_t at) { return base::load_le<std::uint64_t>(p.data() + at); }
std::optional<std::string> address_at(base::ByteView p, std::size_t at) {
  return chain::format_short_address(p.subspan(at, chain::kShortAddressSize));
}
// A holder, sender or receiver field: its address, or "" for 22 zero bytes
// and for bytes that are no address.
std::string optional_address_at(base::ByteView p, std::size_t at) {
  return address_at(p, at).value_or(std::string());
}

// The reply as the node's text: the text of an error, or undecoded bytes.
Answer not_a_record(base::ByteView payload) { return undecoded_reply(payload); }

std::string action_name(std::uint8_t code) {
  static constexpr const char* kNames[] = {"unknown",      "create_nft",         "transfer",   "swap",
                                           "loan_locked",  "loan_payment",       "collateral_claimed",
                                           "loan_issued"};
  return code < std::size(kNames) ? kNames[code] : "unknown";
}

json::Value history_entry(base::ByteView e) {
  json::Object o;
  o.set("txid", json::Value(base::hex_lower(e.subspan(0, 32))));
  o.set("block", json::Value(u32_at(e, 32)));
  o.set("txtype", json::Value(static_cast<unsigned>(e[36])));
  o.set("action", json::Value(action_name(e[37])));
  if (auto from = optional_address_at(e, 38); !from.empty()) o.set("from", json::Value(std::move(from)));
  if (auto to = optional_address_at(e, 60); !to.empty()) o.set("to", json::Value(std::move(to)));
  if (auto asset = field_text(e.subspan(82, kNameSize), Decoding::Checked); !asset.empty()) {
    o.set("received_asset", json::Value(std::move(asset)));
    if (const auto series = u32_at(e, 97); series != 0) o.set("received_series", json::Value(series));
    o.set("received_value", coin_number(u64_at(e, 101)));
  }
  return json::Value(std::move(o));
}

// Command 53 and 57 answers that are the node's refusal: {"error": text}.
bool is_error_object(const json::Value& v) {
  const auto* o = v.as_object();
  return o && o->size() == 1 && o->members().front().first == "error";
}

}  // namespace

Answer balance_sheet_reply(base::ByteView payload) {
  if (is_node_error_text(payload) || payload.size() % kBalanceRecordSize != 0) return node_text_reply(payload);
  json::Array balances;
  for (std::size_t at = 0; at < payload.size(); at += kBalanceRecordSize) {
    const auto r = payload.subspan(at, kBalanceRecordSize);
    json::Object o;
    o.set("asset", json::Value(field_text(r.subspan(0, kNameSize), Decoding::Lossy, true)));
    o.set("nft_series", json::Value(u32_at(r, kNameSize)));
    o.set("balance", json::Value(amount_text(u64_at(r, kNameSize + 4))));
    balances.emplace_back(std::move(o));
  }
  return json_result(one_member("balances", json::Value(std::move(balances))));
}

Answer token_list_reply(base::ByteView payload) {
  if (is_node_error_text(payload) || payload.size() % kTokenEntrySize != 0) return not_a_record(payload);
  json::Array tokens;
  for (std::size_t at = 0; at < payload.size(); at += kTokenEntrySize) {
    const auto r = payload.subspan(at, kTokenEntrySize);
    std::string name = field_text(r.subspan(0, kNameSize), Decoding::Checked);
    std::string hash = field_text(r.subspan(kNameSize), Decoding::Checked);
    if (name.empty() || hash.empty()) continue;
    json::Object o;
    o.set("token", json::Value(std::move(name)));
    o.set("hash", json::Value(std::move(hash)));
    tokens.emplace_back(std::move(o));
  }
  return json_result(one_member("tokens", json::Value(std::move(tokens))));
}

Answer token_record_reply(base::ByteView p) {
  if (is_node_error_text(p) || p.size() < kTokenHeadSize) return not_a_record(p);
  const auto creator = address_at(p, 47);
  if (!creator) return not_a_record(p);
  const std::uint64_t issued = u32_at(p, 82);
  // The lists are bounded by the reply itself before anything is read.
  if ((p.size() - kTokenHeadSize) / 32 < issued || p.size() - kTokenHeadSize - issued * 32 < 4) return not_a_record(p);
  const std::size_t second_count_at = kTokenHeadSize + issued * 32;
  const std::uint64_t burned = u32_at(p, second_count_at);
  if ((p.size() - second_count_at - 4) != burned * 32) return not_a_record(p);
  auto hashes = [&](std::size_t from, std::uint64_t n) {
    json::Array list;
    for (std::uint64_t i = 0; i < n; ++i) list.emplace_back(base::hex_lower(p.subspan(from + i * 32, 32)));
    return json::Value(std::move(list));
  };
  json::Object o;
  o.set("token_name", json::Value(field_text(p.subspan(0, kNameSize), Decoding::Checked)));
  o.set("genesis", json::Value(base::hex_lower(p.subspan(15, 32))));
  o.set("creator", json::Value(*creator));
  o.set("token_count", coin_number(u64_at(p, 69)));
  o.set("token_spread", json::Value(base::to_decimal(std::uint64_t{u32_at(p, 77)}) + " addresses"));
  o.set("hard_limit", json::Value(p[81] == 1));
  o.set("issued_hashes", hashes(kTokenHeadSize, issued));
  o.set("burned_hashes", hashes(second_count_at + 4, burned));
  return json_result(json::Value(std::move(o)));
}

Answer nft_list_reply(base::ByteView payload) {
  if (is_node_error_text(payload) || payload.size() % kNftEntrySize != 0) return not_a_record(payload);
  json::Object groups;
  for (std::size_t at = 0; at < payload.size(); at += kNftEntrySize) {
    const auto r = payload.subspan(at, kNftEntrySize);
    std::string name = field_text(r.subspan(32, kNameSize), Decoding::Checked);
    if (name.empty()) continue;
    json::Object item;
    item.set("nft_name", json::Value(std::move(name)));
    item.set("series", json::Value(u32_at(r, 47)));
    item.set("ownership_type", json::Value(static_cast<unsigned>(r[51])));
    item.set("remaining_supply", json::Value(u64_at(r, 52)));
    json::Value& group = groups[base::hex_lower(r.subspan(0, 32))];
    if (!group.is_array()) group = json::Value(json::Array{});
    group.as_array()->emplace_back(std::move(item));
  }
  return json_result(one_member("nfts", json::Value(std::move(groups))));
}

Answer nft_record_reply(base::ByteView p) {
  if (is_node_error_text(p) || p.size() < kNftHeadSize) return not_a_record(p);
  const auto creator = address_at(p, 51);
  if (!creator) return not_a_record(p);
  const std::string name = field_text(p.subspan(0, kNameSize), Decoding::Checked);
  const std::uint32_t series = u32_at(p, 15);
  const std::string series_text = base::to_decimal(std::uint64_t{series});
  std::string ipfs = "ipfs://" + field_text(p.subspan(73, 100), Decoding::Checked);
  if (series != 0) ipfs += "/" + series_text + ".json";
  json::Object o;
  o.set("nft_name", json::Value(name));
  o.set("series", json::Value(series));
  o.set("ipfs", json::Value(std::move(ipfs)));
  if (series != 0) o.set("asset_name", json::Value(name + "_" + series_text));
  o.set("genesis", json::Value(base::hex_lower(p.subspan(19, 32))));
  o.set("creator", json::Value(*creator));
  o.set("current_holder", json::Value(optional_address_at(p, 173)));
  o.set("history_count", json::Value(u32_at(p, 195)));
  json::Array history;
  for (std::size_t at = kNftHeadSize; p.size() - at >= kNftHistorySize; at += kNftHistorySize)
    history.push_back(history_entry(p.subspan(at, kNftHistorySize)));
  o.set("history", json::Value(std::move(history)));
  return json_result(json::Value(std::move(o)));
}

namespace {

// The loan replies: the node's "error:" text, or the document of the text.
template <class Convert>
Answer loan_text_reply(base::ByteView payload, Convert convert) {
  if (payload.empty()) return Answer::none();
  const std::string text = base::utf8_lossy(base::as_chars(payload));
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return undecoded_reply(payload);
  if (trimmed.starts_with("error:")) return node_text_reply(payload);
  return json_result(convert(trimmed));
}

}  // namespace

Answer loan_reply(base::ByteView payload) {
  return loan_text_reply(payload, [](std::string_view t) { return loan_text_to_json(t); });
}

Answer loans_reply(base::ByteView payload) {
  return loan_text_reply(payload, [](std::string_view t) { return loans_text_to_json(t); });
}

Answer json_answer_reply(base::ByteView payload) {
  if (payload.empty()) return Answer::none();
  json::ParseOptions options;
  options.keep_number_text = true;
  auto document = json::parse(base::as_chars(payload), options);
  if (!document) return undecoded_reply(payload);
  if (is_error_object(*document)) return Answer::error(json::to_pretty(*document));
  return json_result(*document);
}

std::optional<StorageCost> storage_cost(base::ByteView p) {
  if (p.size() != kStorageCostSize) return std::nullopt;
  auto address = address_at(p, 20);
  if (!address) return std::nullopt;
  return StorageCost{u32_at(p, 0), u64_at(p, 4), u64_at(p, 12), std::move(*address)};
}

json::Value storage_cost_json(const StorageCost& cost) {
  json::Object o;
  o.set("payment_address", json::Value(cost.payment_address));
  o.set("total_cost", coin_number(cost.total_cost));
  o.set("cost_per_byte", coin_number(cost.cost_per_byte));
  o.set("total_bytes", json::Value(cost.total_bytes));
  return json::Value(std::move(o));
}

Answer storage_cost_reply(base::ByteView payload) {
  if (auto cost = storage_cost(payload)) return json_result(storage_cost_json(*cost));
  if (payload.empty()) return Answer::none();
  // The node's price refusals are JSON error objects or texts.
  Answer answer = json_answer_reply(payload);
  return answer.kind == Answer::Kind::Result ? undecoded_reply(payload) : answer;
}

}  // namespace tarnwickfell::client
