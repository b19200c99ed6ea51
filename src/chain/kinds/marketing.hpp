// The marketing kind (5): an advertiser's signed report on one ad campaign.
//
// Body layout, 860 bytes (offsets after the type code): time u32 @0,
// campaign u64 @4, ad_type text 6 @12, keyword text 40 @18, displayed text 100
// @58, impression u8 @158, click u8 @159, impression_value u16 @160,
// click_value u16 @162, advertiser address @164, txfee u64 @186, signature @194.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "base/hex.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kAdTypeWidth = 6;
inline constexpr std::size_t kKeywordWidth = 40;
inline constexpr std::size_t kDisplayedWidth = 100;

struct UnsignedMarketingTransaction {
  std::uint8_t txtype = type_code(TransactionKind::Marketing);
  std::uint32_t time = 0;
  std::uint64_t campaign = 0;
  std::string ad_type;    // 6 bytes with padding
  std::string keyword;    // 40 bytes
  std::string displayed;  // 100 bytes
  std::uint8_t impression = 0;
  std::uint8_t click = 0;
  std::uint16_t impression_value = 0;  // hundredths
  std::uint16_t click_value = 0;
  std::string advertiser;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedMarketingTransaction&) const = default;
};
struct MarketingTransaction : UnsignedMarketingTransaction {
  std::string signature;
  bool operator==(const MarketingTransaction&) const = default;
};

std::expected<MarketingTransaction, std::string> marketing_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::Marketing));
std::expected<base::Bytes, std::string> marketing_to_bytes(const MarketingTransaction& tx);
std::string serialize_unsigned_marketing(const UnsignedMarketingTransaction& tx);
std::string marketing_tx_hash(const UnsignedMarketingTransaction& tx);

}  // namespace tarnwickfell::chain
