// The made-up wallets of a seeded registry (tarnwickfell_devnet_registry):
// wallet i of a text is a function of the two alone, so a test finds the
// addresses a seed wrote without reading them back.
//
// Layout of a made key (897 bytes): the key header, then SHA-256 blocks of
// (text, i as u64, block number as u32, little-endian) up to the key's
// length, bytes 864 to 871 replaced by a search counter (u64), the first
// that makes the key meet the address rule. Only the last two Skein blocks
// change with the counter, so the first 864 bytes are hashed once.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/crypto/openssl.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::node::devnet::made {

inline constexpr std::size_t kMadeKeyHead = 864;

// Wallet `index` of `from` before its search counter.
inline base::Bytes made_wallet_bytes(const std::string& from, std::uint64_t index) {
  base::Bytes key(chain::kPublicKeySize);
  base::Bytes input(from.begin(), from.end());
  input.resize(from.size() + 12);
  base::store_le<std::uint64_t>(input.data() + from.size(), index);
  for (std::uint32_t block = 0; block * 32 < key.size(); ++block) {
    base::store_le<std::uint32_t>(input.data() + from.size() + 8, block);
    const auto digest = chain::crypto::sha256(input);
    const std::size_t at = block * 32;
    std::copy_n(digest.begin(), std::min<std::size_t>(32, key.size() - at),
                key.begin() + static_cast<std::ptrdiff_t>(at));
  }
  key[0] = chain::kPublicKeyHeader;
  return key;
}

// Sets the key's search counter to the first that makes it meet the rule; that counter.
inline std::uint64_t search_made_counter(base::Bytes& key) {
  chain::crypto::Skein256 head;
  head.update(base::ByteView(key).first(kMadeKeyHead));
  for (std::uint64_t counter = 0;; ++counter) {
    base::store_le<std::uint64_t>(key.data() + kMadeKeyHead, counter);
    chain::crypto::Skein256 h = head;
    h.update(base::ByteView(key).subspan(kMadeKeyHead));
    if (h.finish()[0] == chain::kWalletKeyRuleByte) return counter;
  }
}

// The address of wallet `index` of `from`.
inline chain::ShortAddress made_wallet_address(const std::string& from, std::uint64_t index) {
  base::Bytes key = made_wallet_bytes(from, index);
  (void)search_made_counter(key);
  return *chain::short_address_from_public_key(key);
}

}  // namespace tarnwickfell::node::devnet::made
