// A node's own records and headers read from its files, and records mined on
// one of its blocks: the stuff a lying peer's branches are made of.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/hex.hpp"
#include "chain/block.hpp"
#include "chain/difficulty.hpp"
#include "chain/torrent.hpp"
#include "support/devnet.hpp"
#include "verify/torrent_validation.hpp"

namespace tarnwickfell::test {

// The path of the node's block file of height h (none while it is missing).
inline std::optional<std::filesystem::path> block_path(const std::filesystem::path& data, std::uint32_t h) {
  const std::string name = std::to_string(h) + ".vekt";
  std::error_code ec;
  for (auto e = std::filesystem::recursive_directory_iterator(data / "blocks", ec);
       !ec && e != std::filesystem::recursive_directory_iterator(); e.increment(ec))
    if (e->is_regular_file(ec) && e->path().filename() == name) return e->path();
  return std::nullopt;
}

// The node's block header of height h, read from its block file (none while
// the file is missing or short).
inline std::optional<chain::VrfBlock> header_at(const std::filesystem::path& data, std::uint32_t h) {
  const auto path = block_path(data, h);
  if (!path) return std::nullopt;
  std::string bytes;
  try {
    bytes = read_file(*path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (bytes.size() < chain::kBlockHeaderSize) return std::nullopt;
  auto header = chain::unpack_block_header(base::as_bytes(bytes).first(chain::kBlockHeaderSize));
  if (header) return *header;
  return std::nullopt;
}

// The node's block file of height h, whole (none while it is missing).
inline std::optional<base::Bytes> block_file(const std::filesystem::path& data, std::uint32_t h) {
  const auto path = block_path(data, h);
  if (!path) return std::nullopt;
  try {
    const std::string bytes = read_file(*path);
    return base::Bytes(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The node's record of height h (none while it cannot be read whole).
inline std::optional<chain::Torrent> stored_record(const std::filesystem::path& data, std::uint32_t h) {
  try {
    const std::string bytes = read_file(data / "torrents" / "testnet" / (std::to_string(h) + ".torrent"));
    auto parsed = chain::parse_torrent_metadata(base::as_bytes(bytes));
    if (parsed) return *parsed;
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

inline chain::Torrent record_at(const std::filesystem::path& data, std::uint32_t h) { return *stored_record(data, h); }

// A record of `height` mined on `parent`: the honest record's piece table
// under another content digest, its timestamp and nonce searched until the
// hash meets the threshold the parent gives.
inline chain::Torrent mine_on(const chain::VrfBlock& parent, std::uint32_t height, chain::Torrent shape,
                              const std::optional<chain::DifficultyAnchor>& anchor) {
  shape.info.info_hash[0] = shape.info.info_hash[0] == 'a' ? 'b' : 'a';
  shape.info.previous_hash = chain::compute_block_hash(parent);
  shape.info.this_block_difficulty = parent.unmined_block.next_block_difficulty;
  for (std::uint32_t t = parent.unmined_block.timestamp + 20;; ++t) {
    shape.info.timestamp = t;
    for (int nonce = 0; nonce < 256; ++nonce) {
      shape.info.nonce = static_cast<std::uint8_t>(nonce);
      const chain::VrfBlock header = verify::header_from_record(shape, height, anchor);
      const std::string hash = chain::compute_block_hash(header);
      if (*base::hash_hex_to_u64(hash) < shape.info.this_block_difficulty) {
        shape.info.vrf = header.vrf;
        shape.info.block_hash = hash;
        return shape;
      }
    }
  }
}

}  // namespace tarnwickfell::test
