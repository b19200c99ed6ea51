// The small lookups and text rules the transaction checks share: asset ids of
// coin fields, the base-coin ticker, canonical asset texts, registry
// resolution, the duplicate test on `txid`, tree presence and loan payments.
//
// Contract. Everything here only reads. Store failures come back as texts
// (never taken for "absent" or for 0); the callers word their refusals.
// `base_coin_ticker` is fixed on its first call for the life of the process.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chain/wallet_registry.hpp"
#include "store/asset_ids.hpp"
#include "store/kv.hpp"

namespace tarnwickfell::verify {

inline constexpr std::string_view kTxidTree = "txid";
inline constexpr std::string_view kContractPaymentsTree = "contract_payments";
inline constexpr std::size_t kTickerWidth = 15;

// The coin field unchanged for series 0, else the field without trailing
// white space, "_" and the series in decimal ("gold_7"). The asset-text rules
// are the chain store's, so checks and recording agree on every asset id.
using store::nft_item_id;
using store::lowercase_alphanumerics;
using store::canonical_ticker;
using store::canonical_asset_id;
using store::canonical_coin;
using store::same_ticker_ignoring_ascii_case;

// The network's coin ticker padded to 15 characters. The first call fixes it
// from the ticker registered with `set_base_coin_ticker` (the node registers
// the ticker of its NetworkPaths at start-up), else from the test network's
// ticker; later registrations change nothing.
const std::string& base_coin_ticker();
void set_base_coin_ticker(std::string_view ticker);

// Trimmed and fully lower-cased, the coin equals the base-coin ticker.
bool names_base_coin(std::string_view coin);

std::expected<bool, std::string> is_resolvable_address(const chain::ChainStateTrees& trees,
                                                       std::string_view address);

// True when the key is NOT in the tree (the transaction is new). Failures:
// "Failed to open txid tree: ", "Invalid transaction hash: ",
// "Failed to check txid tree: " followed by the store's or decoder's text.
std::expected<bool, std::string> verify_db(const store::Store& db, std::string_view tree, std::string_view hex_key);

// Presence of a key in a tree (the value is not kept); the store's failure.
std::expected<bool, std::string> storage_tree_lookup(const store::Tree& tree, base::ByteView key);
inline std::expected<bool, std::string> registry_lookup_result(const store::Tree& tree, base::ByteView key) {
  return storage_tree_lookup(tree, key);
}

// Sum of the payments recorded for a contract; 0 for a hash that is not hex,
// an absent key or a value whose length is no multiple of 8. A store failure
// is a failure; a sum past 64 bits is "Recorded loan payments overflowed.".
std::expected<std::uint64_t, std::string> total_payments(const store::Store& db, std::string_view contract_hash_hex);

}  // namespace tarnwickfell::verify
