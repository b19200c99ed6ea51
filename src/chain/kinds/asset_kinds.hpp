// The kinds that create or destroy assets: create token (3), create NFT (4),
// burn (10) and issue token (11), and the rule by which a coin text names
// an item of an NFT series.
//
// Body layouts (offsets after the type code):
//   create token 724: time u32 @0, creator address @4, ticker text 15 @26,
//                     number u64 @41, hard_limit u8 @49, txfee u64 @50, signature @58
//   create NFT   921: time u32 @0, creator address @4, series u8 @26,
//                     ownership_type u8 @27, nft_name text 15 @28, item_ipfs text 100 @43,
//                     count u32 @143, desc text 100 @147, txfee u64 @247, signature @255
//   burn         727: time u32 @0, address @4, coin text 15 @26, nft_series u32 @41,
//                     value u64 @45, txfee u64 @53, signature @61
//   issue token  723: time u32 @0, creator address @4, ticker text 15 @26,
//                     number u64 @41, txfee u64 @49, signature @57
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kNftTextWidth = 100;  // item_ipfs and desc

struct UnsignedCreateTokenTransaction {
  std::uint8_t txtype = type_code(TransactionKind::CreateToken);
  std::uint32_t time = 0;
  std::string creator;
  std::string ticker;  // 15 bytes with padding
  std::uint64_t number = 0;
  std::uint8_t hard_limit = 0;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedCreateTokenTransaction&) const = default;
};
struct CreateTokenTransaction : UnsignedCreateTokenTransaction {
  std::string signature;
  bool operator==(const CreateTokenTransaction&) const = default;
};

struct UnsignedCreateNftTransaction {
  std::uint8_t txtype = type_code(TransactionKind::CreateNft);
  std::uint32_t time = 0;
  std::string creator;
  std::uint8_t series = 0;
  std::uint8_t ownership_type = 0;
  std::string nft_name;   // 15 bytes
  std::string item_ipfs;  // 100 bytes
  std::uint32_t count = 0;
  std::string desc;  // 100 bytes
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedCreateNftTransaction&) const = default;
};
struct CreateNftTransaction : UnsignedCreateNftTransaction {
  std::string signature;
  bool operator==(const CreateNftTransaction&) const = default;
};

struct UnsignedBurnTransaction {
  std::uint8_t txtype = type_code(TransactionKind::Burn);
  std::uint32_t time = 0;
  std::string address;
  std::string coin;  // 15 bytes
  std::uint32_t nft_series = 0;
  std::uint64_t value = 0;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedBurnTransaction&) const = default;
};
struct BurnTransaction : UnsignedBurnTransaction {
  std::string signature;
  bool operator==(const BurnTransaction&) const = default;
};

struct UnsignedIssueTokenTransaction {
  std::uint8_t txtype = type_code(TransactionKind::IssueToken);
  std::uint32_t time = 0;
  std::string creator;
  std::string ticker;  // 15 bytes
  std::uint64_t number = 0;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedIssueTokenTransaction&) const = default;
};
struct IssueTokenTransaction : UnsignedIssueTokenTransaction {
  std::string signature;
  bool operator==(const IssueTokenTransaction&) const = default;
};

std::expected<CreateTokenTransaction, std::string> create_token_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::CreateToken));
std::expected<base::Bytes, std::string> create_token_to_bytes(const CreateTokenTransaction& tx);
std::string serialize_unsigned_create_token(const UnsignedCreateTokenTransaction& tx);
std::string create_token_tx_hash(const UnsignedCreateTokenTransaction& tx);

std::expected<CreateNftTransaction, std::string> create_nft_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::CreateNft));
std::expected<base::Bytes, std::string> create_nft_to_bytes(const CreateNftTransaction& tx);
std::string serialize_unsigned_create_nft(const UnsignedCreateNftTransaction& tx);
std::string create_nft_hash(const UnsignedCreateNftTransaction& tx);

std::expected<BurnTransaction, std::string> burn_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::Burn));
std::expected<base::Bytes, std::string> burn_to_bytes(const BurnTransaction& tx);
std::string serialize_unsigned_burn(const UnsignedBurnTransaction& tx);
std::string burn_tx_hash(const UnsignedBurnTransaction& tx);

std::expected<IssueTokenTransaction, std::string> issue_token_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::IssueToken));
std::expected<base::Bytes, std::string> issue_token_to_bytes(const IssueTokenTransaction& tx);
std::string serialize_unsigned_issue_token(const UnsignedIssueTokenTransaction& tx);
std::string issue_token_tx_hash(const UnsignedIssueTokenTransaction& tx);

// A coin text read as an NFT series item: "ART_12" names item 12 of the NFT
// "ART" (the name left-aligned and space-padded to 15 characters; a longer
// name is kept whole). A text without a first underscore followed by a
// non-empty name and a u32 written in ASCII digits only names series 0 and
// is kept unchanged.
struct NftSeriesName {
  std::string name;
  std::uint32_t series = 0;
  bool operator==(const NftSeriesName&) const = default;
};
NftSeriesName split_nft_series(std::string_view coin);

}  // namespace tarnwickfell::chain
