// The vanity-address kind (12): a wallet's signed claim of a vanity name.
//
// Body layout, 722 bytes (offsets after the type code): timestamp u32 @0,
// address (short address) @4, vanity_address (VanityAddressBytes) @26,
// txfee u64 @48, signature @56. The record holds the vanity text, its name
// lower-cased, so a body whose name has capitals does not encode back to the
// same bytes.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "base/hex.hpp"
#include "chain/transaction_kind.hpp"

namespace tarnwickfell::chain {

struct UnsignedVanityAddressTransaction {
  std::uint8_t txtype = type_code(TransactionKind::VanityAddress);
  std::uint32_t timestamp = 0;
  std::string address;
  std::string vanity_address;
  std::uint64_t txfee = 0;
  bool operator==(const UnsignedVanityAddressTransaction&) const = default;
};
struct VanityAddressTransaction : UnsignedVanityAddressTransaction {
  std::string signature;
  bool operator==(const VanityAddressTransaction&) const = default;
};

std::expected<VanityAddressTransaction, std::string> vanity_address_from_bytes(
    base::ByteView body, std::uint8_t txtype = type_code(TransactionKind::VanityAddress));
// Refuses a signature that does not decode to exactly 666 bytes, so that a
// record never frames a body of another length.
std::expected<base::Bytes, std::string> vanity_address_to_bytes(const VanityAddressTransaction& tx);
std::string serialize_unsigned_vanity_address(const UnsignedVanityAddressTransaction& tx);
std::string vanity_address_tx_hash(const UnsignedVanityAddressTransaction& tx);

}  // namespace tarnwickfell::chain
