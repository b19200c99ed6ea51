// Request and reply frames and the command table: the byte layouts of the
// request protocol shared by the node and the tools.
#include "protocol/frames.hpp"

#include <array>

#include "base/bytes.hpp"

namespace tarnwickfell::protocol {
namespace {

using A = ArgKind;
using C = CommandCode;

constexpr std::array<ArgKind, 0> kNone{};
constexpr std::array kTorrentArgs{A::torrent};
constexpr std::array kPieceArgs{A::u32, A::u8, A::digest16};
constexpr std::array kTxArgs{A::transaction};
constexpr std::array kU32{A::u32};
constexpr std::array kHash{A::hash};
constexpr std::array kSig{A::signature};
constexpr std::array kAddr{A::address};
constexpr std::array kCoinAddr{A::name, A::address};
constexpr std::array kMessageArgs{A::message, A::address, A::signature};
constexpr std::array kIpSig{A::ip, A::signature};
constexpr std::array kAddNode{A::address_raw, A::ip, A::u16, A::address_raw, A::u64, A::signature, A::u16};
constexpr std::array kName{A::name};
constexpr std::array kNameSeries{A::name, A::u32};
constexpr std::array kRegister{A::address_raw, A::public_key, A::signature};
constexpr std::array kA22{A::address_raw};
constexpr std::array kU16{A::u16};
constexpr std::array kHistory{A::address_raw, A::u32, A::u32};
constexpr std::array kRegistryPage{A::address_raw, A::u16, A::u16};
constexpr std::array kLatest{A::address_raw, A::u32};
constexpr std::array kCampaign{A::address_raw, A::u64, A::u32, A::u32};
constexpr std::array kMonitor{A::u8, A::address_raw, A::address_raw, A::ip, A::u64, A::u32, A::signature};
constexpr std::array kStorageCost{A::hash, A::data_key, A::address};
constexpr std::array kStoragePaid{A::hash, A::data_key, A::address, A::transaction};

constexpr CommandLayout kTable[] = {
    {C::network_info, "network_info", kNone, true},
    {C::block_height, "block_height", kNone, true},
    {C::time, "time", kNone, true},
    {C::difficulty, "difficulty", kNone, true},
    {C::validate_torrent, "validate_torrent", kTorrentArgs, false},
    {C::torrent, "torrent", kPieceArgs, false},
    {C::tx_submit, "tx_submit", kTxArgs, true},
    {C::block_by_height, "block_by_height", kU32, true},
    {C::block_by_hash, "block_by_hash", kHash, true},
    {C::latest_block, "latest_block", kNone, false},
    {C::torrent_by_block, "torrent_by_block", kU32, true},
    {C::largest_tx_fee, "largest_tx_fee", kNone, true},
    {C::memory_by_signature, "memory_by_signature", kSig, true},
    {C::tx_count_from_mempool, "tx_count_from_mempool", kNone, true},
    {C::transactions_by_address, "transactions_by_address", kAddr, true},
    {C::transaction_by_txid, "transaction_by_txid", kHash, true},
    {C::tx_count, "tx_count", kNone, true},
    {C::block_header_by_height, "block_header_by_height", kU32, false},
    {C::block_header_by_hash, "block_header_by_hash", kHash, false},
    {C::block_headers, "block_headers", kNone, false},
    {C::address_coin_lookup, "address_coin_lookup", kCoinAddr, false},
    {C::address_complete_balance_sheet, "address_complete_balance_sheet", kAddr, true},
    {C::validate_address, "validate_address", kAddr, false},
    {C::validate_message, "validate_message", kMessageArgs, true},
    {C::block_peer_ip, "block_peer_ip", kIpSig, true},
    {C::unblock_peer_ip, "unblock_peer_ip", kIpSig, true},
    {C::add_network_node, "add_network_node", kAddNode, false},
    {C::request_valid_nodes, "request_valid_nodes", kNone, false},
    {C::token_list, "token_list", kNone, true},
    {C::nft_list, "nft_list", kNone, true},
    {C::contract_by_hash, "contract_by_hash", kHash, true},
    {C::receive_torrent, "receive_torrent", kTorrentArgs, false},
    {C::token_lookup, "token_lookup", kName, true},
    {C::nft_lookup, "nft_lookup", kNameSeries, true},
    {C::contracts_by_address, "contracts_by_address", kAddr, true},
    {C::wallet_register, "wallet_register", kRegister, true},
    {C::wallet_registry_sync, "wallet_registry_sync", kNone, true},
    {C::wallet_vanity_lookup, "wallet_vanity_lookup", kAddr, true},
    {C::torrent_candidates, "torrent_candidates", kNone, false},
    {C::block_hash_at_height, "block_hash_at_height", kU32, false},
    {C::wallet_registration_status, "wallet_registration_status", kA22, true},
    {C::address_history, "address_history", kHistory, true},
    {C::wallet_vanity_owner_lookup, "wallet_vanity_owner_lookup", kA22, true},
    {C::latest_address_transactions, "latest_address_transactions", kLatest, true},
    {C::marketing_campaign_history, "marketing_campaign_history", kCampaign, true},
    {C::token_list_details, "token_list_details", kNone, true},
    {C::contract_payments, "contract_payments", kHash, true},
    {C::network_monitor_add, "network_monitor_add", kMonitor, false},
    {C::network_monitor_remove, "network_monitor_remove", kMonitor, false},
    {C::storage_lookup_cost, "storage_lookup_cost", kStorageCost, true},
    {C::storage_lookup, "storage_lookup", kStoragePaid, true},
    {C::network_monitor_state, "network_monitor_state", kNone, false},
    {C::setup_complete_ack, "setup_complete_ack", kNone, false},
    {C::governance_state_sync, "governance_state_sync", kNone, false},
    {C::governance_proposal, "governance_proposal", kHash, true},
    {C::wallet_registry_digests, "wallet_registry_digests", kNone, false},
    {C::wallet_registry_page, "wallet_registry_page", kRegistryPage, false},
    {C::wallet_registry_cells, "wallet_registry_cells", kU16, false},
};

constexpr std::array<const CommandLayout*, 256> build_index() {
  std::array<const CommandLayout*, 256> index{};
  for (const auto& layout : kTable) index[static_cast<std::uint8_t>(layout.code)] = &layout;
  return index;
}
constexpr auto kIndex = build_index();

}  // namespace

std::optional<std::size_t> arg_size(ArgKind kind) {
  switch (kind) {
    case A::u8: return 1;
    case A::u16: return 2;
    case A::u32: return 4;
    case A::u64: return 8;
    case A::hash: return 32;
    case A::digest16: return 16;
    case A::address:
    case A::address_raw: return 22;
    case A::ip: return 16;
    case A::signature: return 666;
    case A::public_key: return 897;
    case A::name: return 15;
    case A::data_key: return 50;
    case A::message:
    case A::torrent:
    case A::transaction: return std::nullopt;
  }
  return std::nullopt;
}

const CommandLayout* command_layout(std::uint8_t command) { return kIndex[command]; }

bool is_bad_call(std::uint8_t command) { return command != kReplyCommand && kIndex[command] == nullptr; }

RequestId request_id_from_number(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16)};
}

std::string request_id_text(const RequestId& id) {
  return "[" + std::to_string(id[0]) + ", " + std::to_string(id[1]) + ", " + std::to_string(id[2]) + "]";
}

Bytes encode_request_frame(std::uint8_t command, const RequestId& id, ByteView arguments) {
  Bytes out;
  out.reserve(kRequestHeaderSize + arguments.size());
  out.push_back(command);
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), arguments.begin(), arguments.end());
  return out;
}

bool reply_payload_too_large(std::size_t size) { return size > kMaxReplyPayload; }

Bytes encode_reply_frame(const RequestId& id, ByteView payload) {
  if (reply_payload_too_large(payload.size())) payload = base::as_bytes(kOversizeReplyText);
  Bytes out(kReplyHeaderSize + payload.size());
  out[0] = kReplyCommand;
  out[1] = id[0];
  out[2] = id[1];
  out[3] = id[2];
  base::store_le<std::uint32_t>(out.data() + 4, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + kReplyHeaderSize);
  return out;
}

std::optional<ReplyHeader> decode_reply_header(std::span<const std::uint8_t, kReplyHeaderSize> bytes) {
  if (bytes[0] != kReplyCommand) return std::nullopt;
  ReplyHeader h;
  h.id = {bytes[1], bytes[2], bytes[3]};
  h.length = base::load_le<std::uint32_t>(bytes.data() + 4);
  return h;
}

}  // namespace tarnwickfell::protocol
