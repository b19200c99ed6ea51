// Short addresses and vanity addresses: the 22-byte forms (20 bytes, 0x2E, the
// network byte) and their texts (40 lowercase hex digits or a 20-letter name,
// a dot, the network suffix "vekt" or "vek", all lower or all upper case).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kShortAddressSize = 22;
inline constexpr std::uint8_t kAddressDot = 0x2E;
inline constexpr std::uint8_t kMainNetworkByte = 1;
inline constexpr std::uint8_t kTestNetworkByte = 2;  // the one this build derives and accepts

using ShortAddress = std::array<std::uint8_t, kShortAddressSize>;
using VanityAddressBytes = std::array<std::uint8_t, kShortAddressSize>;

std::optional<ShortAddress> short_address_from_public_key(base::ByteView public_key);
std::optional<ShortAddress> parse_short_address(std::string_view text);
std::optional<std::string> format_short_address(base::ByteView bytes);
// 1 or 2 for "vek"/"vekt" (all lower or all upper case), 0 for anything else.
std::uint8_t network_byte_from_suffix(std::string_view suffix);
// The uppercase ticker ("VEK", "VEKT"), empty for an unknown network byte.
std::string suffix_for_network_byte(std::uint8_t network_byte);
// A 20-byte vanity name: optional leading ASCII white space (kept), then letters
// only; gives it lowercased, or nothing.
std::optional<std::string> normalize_vanity_name(std::string_view name);
std::optional<VanityAddressBytes> parse_vanity_address(std::string_view text);
std::optional<std::string> format_vanity_address(base::ByteView bytes);
std::optional<std::string> canonical_address_text(std::string_view text);
bool address_is_valid(std::string_view text);

// The file holding one account's amount of one coin, inside the folder the chain
// store derives for that account and coin.
inline constexpr const char* kWalletBalanceFileName = "wallet.bal";
std::filesystem::path push_wallet_bal_file(const std::filesystem::path& folder);

}  // namespace tarnwickfell::chain
