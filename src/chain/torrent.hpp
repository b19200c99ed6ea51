// Block torrent records: the description of a saved block by which peers
// fetch it piece by piece, with its two byte layouts, JSON form and digests.
//
// Abstraction. A Torrent names a block (length, header values, hash, parent
// hash), how it is cut into pieces and the digest of every piece, plus the
// miner's address. It is a byte format exchanged between nodes and stored in
// torrent files; callers check it against blocks and the chain themselves.
//
// Layout (integers little-endian, hash texts as their raw bytes). Current,
// n pieces, 143 + 17n bytes:
//   length u64 @0, this_block_difficulty u64 @8, timestamp u32 @16,
//   nonce u8 @20, vrf u128 @21, block_hash 32 @37, previous_hash 32 @69,
//   piece_length u32 @101, info_hash 16 @105, n entries (index u8, digest 16)
//   @121, mined_by 22 (short address) last.
// Legacy: the same without previous_hash (piece_length @69, info_hash @73,
// entries @89), 111 + 17n bytes; written when previous_hash is empty. The two
// totals differ by 32, never a multiple of 17, so they never collide.
//
// Contract. Pieces are numbered from 1; piece k covers bytes
// [(k-1) * piece_length, k * piece_length) of the block, the last one ending
// at `length`; there are at most 255. piece_digest is Skein-256 of the bytes
// keeping digest bytes 0, 2, ..., 30, as 32 lowercase hex digits; info_hash
// is that digest of the whole block. Parsing checks the record against
// itself only and fails with one of the exact texts below.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/json.hpp"

namespace tarnwickfell::chain {

inline constexpr std::size_t kTorrentPieceEntrySize = 17;
inline constexpr std::size_t kTorrentCurrentFixedSize = 143;
inline constexpr std::size_t kTorrentLegacyFixedSize = 111;
inline constexpr std::size_t kTorrentMaxPieces = 255;
inline constexpr std::size_t kTorrentMaxSize = kTorrentCurrentFixedSize + kTorrentPieceEntrySize * kTorrentMaxPieces;
inline constexpr std::size_t kPieceDigestSize = 16;

// Field offsets of the byte form.
inline constexpr std::size_t kTorrentLengthAt = 0;
inline constexpr std::size_t kTorrentDifficultyAt = 8;
inline constexpr std::size_t kTorrentTimestampAt = 16;
inline constexpr std::size_t kTorrentNonceAt = 20;
inline constexpr std::size_t kTorrentVrfAt = 21;
inline constexpr std::size_t kTorrentBlockHashAt = 37;
inline constexpr std::size_t kTorrentPreviousHashAt = 69;     // current layout only
inline constexpr std::size_t kTorrentPieceLengthAt = 101;     // current layout
inline constexpr std::size_t kTorrentLegacyPieceLengthAt = 69;

// The exact parse failure texts.
inline constexpr std::string_view kTorrentByteCount = "Invalid Torrent Byte Count";
inline constexpr std::string_view kTorrentPieceLength = "Invalid Torrent piece length";
inline constexpr std::string_view kTorrentMinerBytes = "Invalid Torrent miner bytes";
inline constexpr std::string_view kTorrentPieceSection = "Invalid Torrent piece section length";
inline constexpr std::string_view kTorrentCountOverflow = "Invalid Torrent piece count overflow";
inline constexpr std::string_view kTorrentCountLimit = "Invalid Torrent piece count exceeds u8 limit";
inline constexpr std::string_view kTorrentPieceCount = "Invalid number of pieces";
inline constexpr std::string_view kTorrentIndexOrder = "Invalid Torrent piece index order";
inline constexpr std::string_view kTorrentMinerAddress = "Invalid Torrent miner address";

struct TorrentInfo {
  std::uint64_t length = 0;
  std::uint64_t this_block_difficulty = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t nonce = 0;
  base::u128 vrf = 0;
  std::string block_hash;     // 64 hex digits
  std::string previous_hash;  // 64 hex digits, or empty (legacy layout)
  std::uint32_t piece_length = 0;
  std::string info_hash;  // 32 hex digits
  // One map per piece in piece order; a well-formed entry k is {k: digest}.
  std::vector<std::map<std::uint8_t, std::string>> pieces;
  bool operator==(const TorrentInfo&) const = default;
};

struct Torrent {
  TorrentInfo info;
  std::string mined_by;  // short-address text
  bool operator==(const Torrent&) const = default;
};

// Skein-256 of the bytes, digest bytes at even positions, as 32 hex digits.
std::string piece_digest(base::ByteView bytes);
// The 16 raw bytes behind piece_digest.
std::array<std::uint8_t, kPieceDigestSize> piece_digest_bytes(base::ByteView bytes);

// ceil(length / piece_length) without overflow; piece_length must not be 0.
std::uint64_t torrent_piece_count(std::uint64_t length, std::uint32_t piece_length);

// The piece length a new record of a block of `block_length` bytes gets: by
// decade of the length, doubled (saturating at the u32 maximum) while more
// than 255 pieces would be needed.
std::uint32_t piece_length_for(std::uint64_t block_length);

// The piece numbers 1..count in download order (count at most 255).
std::vector<std::uint8_t> piece_indexes(std::size_t count);

// Bytes [(index-1) * piece_length, ...) of the block that piece `index`
// covers; empty when the index lies outside the record.
base::ByteView piece_span(const TorrentInfo& info, base::ByteView block, std::uint8_t index);

// The byte form. Never fails: a hash text that is not hex contributes nothing
// (an empty previous_hash gives the legacy layout), as does a mined_by that
// does not parse; such a shortened output is refused by the parser.
base::Bytes torrent_to_bytes(const Torrent& torrent);

std::expected<Torrent, std::string> parse_torrent_metadata(base::ByteView bytes);

// {"info": {...ten members in order...}, "mined_by": "..."}.
base::json::Value torrent_to_json(const Torrent& torrent);

// The record of a block from its bytes: pieces and digests from the bytes,
// nonce and vrf from the header bytes 66 and 67..82. Fails for a block
// shorter than its header or one that needs more than 255 pieces.
std::expected<Torrent, std::string> build_torrent(base::ByteView block, std::string_view mined_by,
                                                  std::string_view block_hash, std::string_view previous_hash,
                                                  std::uint64_t difficulty, std::uint32_t timestamp);

inline constexpr std::string_view kTorrentShortBlock = "Block file too short for torrent metadata";
inline constexpr std::string_view kTorrentTooManyPieces =
    "Piece count exceeds u8 limit while creating torrent metadata";

}  // namespace tarnwickfell::chain
