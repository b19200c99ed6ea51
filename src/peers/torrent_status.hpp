// Shared memory of blocks travelling as torrents: the status byte per block
// candidate (height and a text), and the piece-table update after a failed
// piece request.
//
// Abstraction. `TorrentStatusTable` maps "<height>:<text>" to a byte; an
// absent key reads as 0. A saved block prunes every key at or below its
// height (and every key whose height part does not parse).
// A `PieceTable` is one download's map from piece index to its entry: a
// flag, the buffered piece data and the peers that failed it.
//
// Contract. Each table has its own mutex, held for one look-up, one store or
// one pruning walk, with nothing else locked.
#pragma once
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "protocol/async_kit.hpp"

namespace tarnwickfell::peers {

std::string torrent_status_key(std::uint32_t height, std::string_view text);

class TorrentStatusTable {
 public:
  std::uint8_t torrent_status_of(std::uint32_t height, std::string_view text) const;
  void store_torrent_status(std::uint32_t height, std::string_view text, std::uint8_t value);
  // Keeps only keys whose height part is a decimal u32 above `height`.
  void update_torrent_status(std::uint32_t height);
  // Every entry set to 0 (after an undo, every candidate may be tried again).
  void reset_torrent_statuses();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, std::uint8_t> table_;
};

struct PieceEntry {
  std::uint8_t flag = 0;
  std::optional<base::Bytes> data;
  std::vector<std::string> peers;
};

struct PieceTable {
  explicit PieceTable(asio::any_io_executor executor) : lock(std::move(executor)) {}
  protocol::AsyncMutex lock;
  std::map<std::uint8_t, PieceEntry> pieces;  // guarded by `lock`
};

// Marks the piece failed by that peer: flag 1, buffered data dropped, the
// peer listed once. "Piece number {} not found" for an index without entry.
asio::awaitable<std::expected<void, std::string>> torrentmap_lookup(PieceTable& table, std::string peer,
                                                                     std::uint8_t piece);

}  // namespace tarnwickfell::peers
