// Small pieces the node lookup modules share: reply texts, little-endian
// appends, saturating sums, name normalisation, stored records and balance
// amounts.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/chain_lookups.hpp"

namespace tarnwickfell::rpc::parts {

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

template <class T>
void append_le(Bytes& out, T v) {
  std::uint8_t b[sizeof(T)];
  base::store_le(b, v);
  out.insert(out.end(), b, b + sizeof(T));
}
inline void append_le32(Bytes& out, std::uint32_t v) { append_le(out, v); }
inline void append_le64(Bytes& out, std::uint64_t v) { append_le(out, v); }

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The `normalize_coin_id` form of a name (invalid UTF-8 read lossily).
std::string normalized(std::string_view s);

// The stored record (kind byte and body) of an indexed id.
std::optional<Bytes> stored_record(const LookupContext& ctx, ByteView txid);

// The first 8 bytes of a balance file as u64; none when unreadable or short.
std::optional<std::uint64_t> read_amount(const std::filesystem::path& file);

}  // namespace tarnwickfell::rpc::parts
