// The paid storage lookup's pieces: the session (the one node session with
// the keys of a wallet the tool has loaded), the transfer fee, the cost
// document with the fee, the spend line and the signed payment transfer.
//
// Contract.
// - The fee is 0 when the payer is the payment address or the cost is 0,
//   else the cost divided by 100 rounded up; the total saturates at 2^64-1.
// - Amounts in the spend line are written exactly from their units.
// - The payment is a base-coin transfer of the lookup cost to the payment
//   address, signed over its transaction hash; it travels only inside the
//   paid request and is never submitted on its own.
#pragma once
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "client/asset_replies.hpp"
#include "client/node_session.hpp"

namespace tarnwickfell::client {

// The usage lines of the two storage lookups after the first, up to the
// last one (which says what is done with the stored data).
inline constexpr std::string_view kStorageArgumentLines =
    "  storage_key_hash: 64 hex characters from the StorageKey transaction hash\n"
    "  data_key_or_all: a storage field key up to 50 bytes, or all\n";

// The three arguments of a storage price or paid lookup (storage key hash,
// data key or "all", wallet address), each trimmed and checked before any
// prompt: the command-52 input text "hash|key|address", or the message.
// `empty_key_text` is the tool's own message for a blank data key.
std::expected<std::string, std::string> storage_arguments(std::span<const std::string_view> arguments,
                                                          std::string_view empty_key_text);
// The input with its address part resolved to the owner's text address (a
// vanity name through the nodes, command 45).
asio::awaitable<std::expected<std::string, std::string>> resolve_storage_owner(std::string input, const WalletKeys& keys);

// node_call with the loaded wallet's keys: one connection, one hello, one
// request, one reply; nothing read from the disk or the settings.
asio::awaitable<std::expected<base::Bytes, SessionFailure>> paid_storage_session(const WalletKeys& keys,
                                                                                std::string input,
                                                                                asio::ip::tcp::endpoint node,
                                                                                std::uint64_t command,
                                                                                protocol::RequestId request_id,
                                                                                SessionLimits limits = {});

struct StoragePrice {
  StorageCost cost;
  std::uint64_t fee = 0;
  std::uint64_t total = 0;
};
StoragePrice storage_price(const StorageCost& cost, std::string_view payer_address);

// {"payment_address", "lookup_cost", "txfee", "total_cost", "cost_per_byte", "total_bytes"}
base::json::Value storage_price_json(const StoragePrice& price);
// "This lookup will spend T VEKT total: C lookup payment + F transfer fee."
std::string spend_line(const StoragePrice& price);

// The signed payment transfer as 1,500 lower-case hex digits, or the failure
// text ("Failed to sign storage lookup payment: ...", "Failed to serialize
// storage lookup payment: ...").
std::expected<std::string, std::string> payment_transfer_hex(const StoragePrice& price, std::string_view payer_address,
                                                             const base::SecretString& private_key, std::uint32_t now);

}  // namespace tarnwickfell::client
