// The kinds that move assets without creating any: genesis (0), rewards (1)
// and transfer (2). Records, body codecs, unsigned JSON forms and hashes.
//
// Body layouts (offsets from the first byte after the type code):
//   genesis  48: message text 48 @0
//   rewards  12: timestamp u32 @0, value u64 @4
//   transfer 749: time u32 @0, value u64 @4, coin text 15 @12, nft_series u32 @27,
//                 sender address @31, receiver address @53, txfee u64 @75,
//                 signature 666 @83
// Genesis and rewards carry no signature, so their records are their unsigned
// forms. A transfer's hash covers everything but its signature.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "base/hex.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kGenesisMessageWidth = 48;
inline constexpr std::size_t kCoinWidth = 15;  // every coin, ticker and NFT-name field

struct GenesisTransaction {
  std::uint8_t txtype = type_code(TransactionKind::Genesis);
  std::string message;  // 48 bytes with padding
  bool operator==(const GenesisTransaction&) const = default;
};
using UnsignedGenesisTransaction = GenesisTransaction;

struct RewardsTransaction {
  std::uint8_t txtype = type_code(TransactionKind::Rewards);
  std::uint32_t timestamp = 0;
  std::uint64_t value = 0;
  bool operator==(const RewardsTransaction&) const = default;
};
using UnsignedRewardsTransaction = RewardsTransaction;

struct UnsignedTransferTransaction {
  std::uint8_t txtype = type_code(TransactionKind::Transfer);
  std::uint32_t time = 0;
  std::uint64_t value = 0;
  std::string coin;  // 15 bytes with padding
  std::uint32_t nft_series = 0;
  std::string sender;
  std::string receiver;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedTransferTransaction&) const = default;
};
struct TransferTransaction : UnsignedTransferTransaction {
  std::string signature;  // 1,332 hex digits
  bool operator==(const TransferTransaction&) const = default;
};

std::expected<GenesisTransaction, std::string> genesis_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::Genesis));
// Refuses a message that is not exactly 48 bytes.
std::expected<base::Bytes, std::string> genesis_record_bytes(const GenesisTransaction& tx);
std::string serialize_unsigned_genesis(const UnsignedGenesisTransaction& tx);
std::string genesis_tx_hash(const GenesisTransaction& tx);

std::expected<RewardsTransaction, std::string> rewards_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::Rewards));
base::Bytes rewards_to_bytes(const RewardsTransaction& tx);
std::string serialize_unsigned_rewards(const UnsignedRewardsTransaction& tx);
std::string rewards_tx_hash(const RewardsTransaction& tx);

std::expected<TransferTransaction, std::string> transfer_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::Transfer));
std::expected<base::Bytes, std::string> transfer_to_bytes(const TransferTransaction& tx);
std::string serialize_unsigned_transfer(const UnsignedTransferTransaction& tx);
std::string transfer_tx_hash(const UnsignedTransferTransaction& tx);

}  // namespace tarnwickfell::chain
