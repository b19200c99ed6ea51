// The swap kind (6): a two-party exchange of assets, signed by both parties
// over one transaction hash (neither signature is part of the hashed form).
//
// Body layout, 1,470 bytes (offsets after the type code): timestamp u32 @0,
// offer_expiration u32 @4, ticker1 text 15 @8, nft_series1 u32 @23, value1 u64
// @27, ticker2 text 15 @35, nft_series2 u32 @50, value2 u64 @54, sender1
// address @62, sender2 address @84, tip1 u64 @106, tip2 u64 @114, txfee1 u64
// @122, txfee2 u64 @130, signature1 @138, signature2 @804.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "base/hex.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

struct UnsignedSwapTransaction {
  std::uint8_t txtype = type_code(TransactionKind::Swap);
  std::uint32_t timestamp = 0;
  std::uint32_t offer_expiration = 0;
  std::string ticker1;  // 15 bytes with padding
  std::uint32_t nft_series1 = 0;
  std::uint64_t value1 = 0;
  std::string ticker2;  // 15 bytes
  std::uint32_t nft_series2 = 0;
  std::uint64_t value2 = 0;
  std::string sender1;
  std::string sender2;
  std::uint64_t tip1 = 0;
  std::uint64_t tip2 = 0;
  std::uint64_t txfee1 = 0;
  std::uint64_t txfee2 = 0;
  bool operator==(const UnsignedSwapTransaction&) const = default;
};
struct SwapTransaction : UnsignedSwapTransaction {
  std::string signature1;
  std::string signature2;
  bool operator==(const SwapTransaction&) const = default;
};

std::expected<SwapTransaction, std::string> swap_from_bytes(base::ByteView body,
                                                            std::uint8_t txtype = type_code(TransactionKind::Swap));
std::expected<base::Bytes, std::string> swap_to_bytes(const SwapTransaction& tx);
std::string serialize_unsigned_swap(const UnsignedSwapTransaction& tx);
std::string swap_tx_hash(const UnsignedSwapTransaction& tx);

}  // namespace tarnwickfell::chain
