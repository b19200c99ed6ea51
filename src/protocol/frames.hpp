// The request protocol's frames and command table, one definition for the
// node and the tools: request frames, reply frames and every command's layout.
//
// Abstraction. A request is a command byte, a 3-byte request id and the
// command's arguments back to back; nothing gives its length, the reader
// knows it from the command's layout (`command_layout`). A reply is a
// `ReplyFrame`: 0xFF, the request id, a u32 payload length, the payload.
//
// Layout (integers little-endian):
//   RequestFrame  0 u8 command | 1 id[3] | 4 arguments by layout
//   ReplyFrame    0 u8 0xFF    | 1 id[3] | 4 u32 length L | 8 payload (L bytes)
// L is at most kMaxReplyPayload (64 MiB); a longer payload is never sent, the
// frame then carries kOversizeReplyText (45 bytes) instead.
//
// Contract. Pure functions over bytes; nothing here blocks or allocates
// beyond the returned buffers. Command bytes 0, 3, 29 and 61 to 254 have no
// layout: a reader reads nothing after them (a bad call).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::protocol {

using base::Bytes;
using base::ByteView;

using RequestId = std::array<std::uint8_t, 3>;

inline constexpr std::uint8_t kReplyCommand = 0xFF;
inline constexpr std::size_t kRequestHeaderSize = 4;  // command byte and id
inline constexpr std::size_t kReplyHeaderSize = 8;    // 0xFF, id, u32 length
inline constexpr std::uint32_t kMaxReplyPayload = 0x4000000;  // 67,108,864
// Long fields and payloads are read in pieces, the first this long and each
// later one as long as what already arrived, so a buffer is never more than
// twice the bytes received.
inline constexpr std::size_t kReadPiece = 64 * 1024;
inline constexpr std::string_view kOversizeReplyText = "error: RPC reply exceeds maximum payload size";

enum class CommandCode : std::uint8_t {
  network_info = 1,
  block_height = 2,
  time = 4,
  difficulty = 5,
  validate_torrent = 6,
  torrent = 7,
  tx_submit = 8,
  block_by_height = 9,
  block_by_hash = 10,
  latest_block = 11,
  torrent_by_block = 12,
  largest_tx_fee = 13,
  memory_by_signature = 14,
  tx_count_from_mempool = 15,
  transactions_by_address = 16,
  transaction_by_txid = 17,
  tx_count = 18,
  block_header_by_height = 19,
  block_header_by_hash = 20,
  block_headers = 21,
  address_coin_lookup = 22,
  address_complete_balance_sheet = 23,
  validate_address = 24,
  validate_message = 25,
  block_peer_ip = 26,
  unblock_peer_ip = 27,
  add_network_node = 28,
  request_valid_nodes = 30,
  token_list = 31,
  nft_list = 32,
  contract_by_hash = 33,
  receive_torrent = 34,
  token_lookup = 35,
  nft_lookup = 36,
  contracts_by_address = 37,
  wallet_register = 38,
  wallet_registry_sync = 39,
  wallet_vanity_lookup = 40,
  torrent_candidates = 41,
  block_hash_at_height = 42,
  wallet_registration_status = 43,
  address_history = 44,
  wallet_vanity_owner_lookup = 45,
  latest_address_transactions = 46,
  marketing_campaign_history = 47,
  token_list_details = 48,
  contract_payments = 49,
  network_monitor_add = 50,
  network_monitor_remove = 51,
  storage_lookup_cost = 52,
  storage_lookup = 53,
  network_monitor_state = 54,
  setup_complete_ack = 55,
  governance_state_sync = 56,
  governance_proposal = 57,
  wallet_registry_digests = 58,
  wallet_registry_page = 59,
  wallet_registry_cells = 60,
  route_reply = 255,
};

// One argument of a command's layout.
enum class ArgKind : std::uint8_t {
  u8,
  u16,
  u32,
  u64,
  hash,         // 32 raw bytes
  digest16,     // 16 raw bytes (a torrent piece digest)
  address,      // 22-byte ShortAddress, read as a text address (rejected when invalid)
  address_raw,  // 22 bytes kept raw (a22, vanity bytes, signer address)
  ip,           // 16-byte IP form
  signature,    // 666 bytes
  public_key,   // 897 bytes
  name,         // 15 bytes
  data_key,     // 50 bytes
  message,      // u16 length n, then n bytes
  torrent,      // u32 length L (4 <= L), u32 height, L - 4 bytes
  transaction,  // u8 kind, then the kind's body
};

// Fixed size of an argument kind; none for the length-prefixed ones.
std::optional<std::size_t> arg_size(ArgKind kind);

struct CommandLayout {
  CommandCode code;
  std::string_view name;
  std::span<const ArgKind> args;
  bool tool_builds;  // the tools' request builder makes this frame
};

// The layout of a command byte; none for a bad call (0, 3, 29, 61-254) and 255.
const CommandLayout* command_layout(std::uint8_t command);

// True for the command bytes that the node charges as a bad call.
bool is_bad_call(std::uint8_t command);

// Request id from a number 0..16,777,215, low byte first (as the tools draw it).
RequestId request_id_from_number(std::uint32_t value);
// "[7, 0, 255]": the form in which ids appear in log lines.
std::string request_id_text(const RequestId& id);

// Command byte, id, arguments (already encoded) as one buffer.
Bytes encode_request_frame(std::uint8_t command, const RequestId& id, ByteView arguments = {});

// One reply frame; a payload above kMaxReplyPayload is replaced by
// kOversizeReplyText (the caller logs that).
Bytes encode_reply_frame(const RequestId& id, ByteView payload);
bool reply_payload_too_large(std::size_t size);

struct ReplyHeader {
  RequestId id{};
  std::uint32_t length = 0;
};
// The 8 header bytes of a reply frame; none when the first byte is not 0xFF.
std::optional<ReplyHeader> decode_reply_header(std::span<const std::uint8_t, kReplyHeaderSize> bytes);

}  // namespace tarnwickfell::protocol
