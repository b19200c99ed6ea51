// The torrent status table and the piece-table update of a failed piece.
#include "peers/torrent_status.hpp"

#include <algorithm>
#include <charconv>

namespace tarnwickfell::peers {
namespace {

// The height part of a key: a decimal u32 with an optional leading '+'.
std::optional<std::uint32_t> key_height(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view part = key.substr(0, colon);
  // std::from_chars rejects a leading '+', so one is stripped first; "+" alone ends up empty and
  // "++7" still fails.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // Both checks matter: "12x:a" parses as 12 without an error but stops before the colon, and
  // 4294967296 overflows u32.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return v;
}

}  // namespace

// The height comes first so that key_height can read it back up to the first colon; the text may
// hold colons itself.
std::string torrent_status_key(std::uint32_t height, std::string_view text) {
  return std::to_string(height) + ":" + std::string(text);
}

// An absent key and a stored 0 read the same.
std::uint8_t TorrentStatusTable::torrent_status_of(std::uint32_t height, std::string_view text) const {
  std::lock_guard g(m_);
  auto it = table_.find(torrent_status_key(height, text));
  return it == table_.end() ? 0 : it->second;
}

void TorrentStatusTable::store_torrent_status(std::uint32_t height, std::string_view text, std::uint8_t value) {
  std::lock_guard g(m_);
  table_[torrent_status_key(height, text)] = value;
}

// Prunes up to and including the height: at 100, "100:a" goes and "101:a" stays. Keys without a
// readable height go too.
void TorrentStatusTable::update_torrent_status(std::uint32_t height) {
  std::lock_guard g(m_);
  std::erase_if(table_, [&](const auto& kv) {
    auto h = key_height(kv.first);
    return !h || *h <= height;
  });
}

// Keeps the keys, so size() does not change.
void TorrentStatusTable::reset_torrent_statuses() {
  std::lock_guard g(m_);
  for (auto& [key, value] : table_) value = 0;
}

std::size_t TorrentStatusTable::size() const {
  std::lock_guard g(m_);
  return table_.size();
}

// The peer is taken by value, so it outlives the wait for the lock; the table is a reference and
// must stay alive until the coroutine ends.
asio::awaitable<std::expected<void, std::string>> torrentmap_lookup(PieceTable& table, std::string peer,
                                                                     std::uint8_t piece) {
  auto guard = co_await table.lock.lock();
  auto it = table.pieces.find(piece);
  if (it == table.pieces.end())
    co_return std::unexpected("Piece number " + std::to_string(static_cast<int>(piece)) + " not found");
  it->second.flag = 1;
  it->second.data.reset();
  // A peer is listed once per piece, so a repeated failure adds no duplicate.
  if (std::find(it->second.peers.begin(), it->second.peers.end(), peer) == it->second.peers.end())
    it->second.peers.push_back(std::move(peer));
  co_return std::expected<void, std::string>{};
}

}  // namespace tarnwickfell::peers
