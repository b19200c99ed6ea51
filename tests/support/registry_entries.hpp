// Made-up wallet registry entries that meet the address rule, made fast
// enough for registries of a hundred thousand: the key's first 864 bytes are
// hashed once and only its last block varies until the key meets the rule.
#pragma once
#include <algorithm>
#include <random>
#include <vector>

#include "chain/address.hpp"
#include "chain/crypto/openssl.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "protocol/registry_pages.hpp"

namespace tarnwickfell::test {

// n entries of 919 bytes (address 22, key 897) whose address is derived
// from their key, sorted by address; equal seeds give equal entries.
inline std::vector<base::Bytes> made_registry_entries(std::size_t n, std::uint32_t seed) {
  constexpr std::size_t kHead = 864;
  std::mt19937_64 random(seed);
  base::Bytes key(chain::kPublicKeySize);
  for (auto& b : key) b = static_cast<std::uint8_t>(random());
  key[0] = chain::kPublicKeyHeader;
  chain::crypto::Skein256 head;
  head.update(base::ByteView(key).first(kHead));
  std::vector<base::Bytes> out;
  out.reserve(n);
  std::uint64_t counter = random();
  while (out.size() < n) {
    base::store_le<std::uint64_t>(key.data() + kHead, ++counter);
    chain::crypto::Skein256 h = head;
    h.update(base::ByteView(key).subspan(kHead));
    if (h.finish()[0] != chain::kWalletKeyRuleByte) continue;
    const auto address = *chain::short_address_from_public_key(key);
    base::Bytes entry(address.begin(), address.end());
    entry.insert(entry.end(), key.begin(), key.end());
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarnwickfell::test
