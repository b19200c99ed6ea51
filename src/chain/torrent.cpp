// Block torrent records: the byte codec of both layouts, the parser's checks
// in their fixed order, the JSON form, the piece digest and the piece rule.
#include "chain/torrent.hpp"

#include <algorithm>
#include <limits>

#include "chain/block.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"

namespace tarnwickfell::chain {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Hex text decoded without a length check; invalid hex gives nothing.
void append_hex(base::Bytes& out, std::string_view text) {
  auto decoded = base::hex_decode(text);
  if (decoded) out.insert(out.end(), decoded->begin(), decoded->end());
}

bool piece_count_overflows(std::uint64_t length, std::uint32_t piece_length) {
  return piece_length != 0 && length > std::numeric_limits<std::uint64_t>::max() - (piece_length - 1u);
}

}  // namespace

std::array<std::uint8_t, kPieceDigestSize> piece_digest_bytes(base::ByteView bytes) {
  const crypto::Digest256 full = crypto::skein256(bytes);
  std::array<std::uint8_t, kPieceDigestSize> out{};
  for (std::size_t i = 0; i < kPieceDigestSize; ++i) out[i] = full[2 * i];
  return out;
}

std::string piece_digest(base::ByteView bytes) { return base::hex_lower(piece_digest_bytes(bytes)); }

std::uint64_t torrent_piece_count(std::uint64_t length, std::uint32_t piece_length) {
  return length / piece_length + (length % piece_length != 0 ? 1 : 0);
}

std::uint32_t piece_length_for(std::uint64_t block_length) {
  std::uint64_t piece = 2'000'000;
  if (block_length >= 1 && block_length <= 999) piece = 500;
  else if (block_length >= 1'000 && block_length <= 9'999) piece = 1'000;
  else if (block_length >= 10'000 && block_length <= 99'999) piece = 10'000;
  else if (block_length >= 100'000 && block_length <= 999'999) piece = 100'000;
  else if (block_length >= 1'000'000 && block_length <= 9'999'999) piece = 1'000'000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // At the u32 maximum the doubling cannot go on; a block that still needs
  // more than 255 pieces then fails at creation.
  while (piece < kMax && torrent_piece_count(block_length, static_cast<std::uint32_t>(piece)) > kTorrentMaxPieces) {
    piece = std::min(piece * 2, kMax);
  }
  return static_cast<std::uint32_t>(piece);
}

std::vector<std::uint8_t> piece_indexes(std::size_t count) {
  std::vector<std::uint8_t> out;
  count = std::min(count, kTorrentMaxPieces);
  out.reserve(count);
  for (std::size_t k = 1; k <= count; ++k) out.push_back(static_cast<std::uint8_t>(k));
  return out;
}

base::ByteView piece_span(const TorrentInfo& info, base::ByteView block, std::uint8_t index) {
  if (index == 0 || info.piece_length == 0) return {};
  const std::uint64_t start = static_cast<std::uint64_t>(index - 1) * info.piece_length;
  const std::uint64_t end = std::min<std::uint64_t>(info.length, start + info.piece_length);
  if (start >= end || end > block.size()) return {};
  return block.subspan(start, end - start);
}

base::Bytes torrent_to_bytes(const Torrent& torrent) {
  const TorrentInfo& info = torrent.info;
  base::Bytes out;
  out.reserve(kTorrentCurrentFixedSize + kTorrentPieceEntrySize * info.pieces.size());
  base::ByteWriter w(out);
  w.put_le(info.length);
  w.put_le(info.this_block_difficulty);
  w.put_le(info.timestamp);
  w.put_u8(info.nonce);
  w.put_le(info.vrf);
  append_hex(out, info.block_hash);
  append_hex(out, info.previous_hash);
  w.put_le(info.piece_length);
  append_hex(out, info.info_hash);
  for (const auto& entry : info.pieces) {
    for (const auto& [index, digest] : entry) {
      w.put_u8(index);
      append_hex(out, digest);
    }
  }
  if (auto miner = parse_short_address(torrent.mined_by)) w.put_bytes(*miner);
  return out;
}

std::expected<Torrent, std::string> parse_torrent_metadata(base::ByteView bytes) {
  const std::size_t total = bytes.size();
  if (total < kTorrentLegacyFixedSize) return fail(kTorrentByteCount);
  const std::uint8_t* p = bytes.data();
  Torrent t;
  TorrentInfo& info = t.info;
  info.length = base::load_le<std::uint64_t>(p + kTorrentLengthAt);
  info.this_block_difficulty = base::load_le<std::uint64_t>(p + kTorrentDifficultyAt);
  info.timestamp = base::load_le<std::uint32_t>(p + kTorrentTimestampAt);
  info.nonce = p[kTorrentNonceAt];
  info.vrf = base::load_le<base::u128>(p + kTorrentVrfAt);
  info.block_hash = base::hex_lower(bytes.subspan(kTorrentBlockHashAt, 32));

  // The layout: current only when its piece length gives exactly the size.
  bool current = false;
  if (total >= kTorrentCurrentFixedSize) {
    const std::uint32_t candidate = base::load_le<std::uint32_t>(p + kTorrentPieceLengthAt);
    if (candidate != 0 && !piece_count_overflows(info.length, candidate)) {
      const std::uint64_t count = torrent_piece_count(info.length, candidate);
      current = count <= kTorrentMaxPieces && total == kTorrentCurrentFixedSize + kTorrentPieceEntrySize * count;
    }
  }
  std::size_t at = kTorrentLegacyPieceLengthAt;
  if (current) {
    info.previous_hash = base::hex_lower(bytes.subspan(kTorrentPreviousHashAt, 32));
    at = kTorrentPieceLengthAt;
  }
  info.piece_length = base::load_le<std::uint32_t>(p + at);
  at += 4;
  if (info.piece_length == 0) return fail(kTorrentPieceLength);
  info.info_hash = base::hex_lower(bytes.subspan(at, kPieceDigestSize));
  at += kPieceDigestSize;

  const std::size_t rest = total - at;
  if (rest < kShortAddressSize) return fail(kTorrentMinerBytes);
  if ((rest - kShortAddressSize) % kTorrentPieceEntrySize != 0) return fail(kTorrentPieceSection);
  if (piece_count_overflows(info.length, info.piece_length)) return fail(kTorrentCountOverflow);
  const std::uint64_t count = torrent_piece_count(info.length, info.piece_length);
  if (count > kTorrentMaxPieces) return fail(kTorrentCountLimit);
  if ((rest - kShortAddressSize) / kTorrentPieceEntrySize != count) return fail(kTorrentPieceCount);
  info.pieces.reserve(count);
  for (std::uint64_t k = 1; k <= count; ++k) {
    if (p[at] != k) return fail(kTorrentIndexOrder);
    info.pieces.push_back({{static_cast<std::uint8_t>(k), base::hex_lower(bytes.subspan(at + 1, kPieceDigestSize))}});
    at += kTorrentPieceEntrySize;
  }
  auto miner = format_short_address(bytes.subspan(at, kShortAddressSize));
  if (!miner) return fail(kTorrentMinerAddress);
  t.mined_by = std::move(*miner);
  return t;
}

base::json::Value torrent_to_json(const Torrent& torrent) {
  namespace json = base::json;
  const TorrentInfo& info = torrent.info;
  json::Array pieces;
  pieces.reserve(info.pieces.size());
  for (const auto& entry : info.pieces) {
    json::Object piece;
    for (const auto& [index, digest] : entry) piece.set(std::to_string(index), json::Value(digest));
    pieces.emplace_back(std::move(piece));
  }
  json::Object inner;
  inner.reserve(10);
  inner.set("length", json::Value(info.length));
  inner.set("this_block_difficulty", json::Value(info.this_block_difficulty));
  inner.set("timestamp", json::Value(info.timestamp));
  inner.set("nonce", json::Value(static_cast<unsigned>(info.nonce)));
  inner.set("vrf", json::Value(info.vrf));
  inner.set("block_hash", json::Value(info.block_hash));
  inner.set("previous_hash", json::Value(info.previous_hash));
  inner.set("piece_length", json::Value(info.piece_length));
  inner.set("info_hash", json::Value(info.info_hash));
  inner.set("pieces", json::Value(std::move(pieces)));
  json::Object outer;
  outer.set("info", json::Value(std::move(inner)));
  outer.set("mined_by", json::Value(torrent.mined_by));
  return json::Value(std::move(outer));
}

std::expected<Torrent, std::string> build_torrent(base::ByteView block, std::string_view mined_by,
                                                  std::string_view block_hash, std::string_view previous_hash,
                                                  std::uint64_t difficulty, std::uint32_t timestamp) {
  // The header's nonce and vrf end at byte 83.
  if (block.size() < kBlockHeaderSize) return fail(kTorrentShortBlock);
  Torrent t;
  TorrentInfo& info = t.info;
  info.length = block.size();
  info.this_block_difficulty = difficulty;
  info.timestamp = timestamp;
  info.nonce = block[66];
  info.vrf = base::load_le<base::u128>(block.data() + 67);
  info.block_hash = std::string(block_hash);
  info.previous_hash = std::string(previous_hash);
  info.piece_length = piece_length_for(block.size());
  info.info_hash = piece_digest(block);
  const std::uint64_t count = torrent_piece_count(info.length, info.piece_length);
  if (count > kTorrentMaxPieces) return fail(kTorrentTooManyPieces);
  info.pieces.reserve(count);
  for (std::uint64_t k = 1; k <= count; ++k) {
    const auto index = static_cast<std::uint8_t>(k);
    info.pieces.push_back({{index, piece_digest(piece_span(info, block, index))}});
  }
  t.mined_by = std::string(mined_by);
  return t;
}

}  // namespace tarnwickfell::chain
