// AheadPeerSync: the stand-in for the sync check and the catch-up sync until
// the sync subsystem lands. It handles only a peer that is ahead on the same
// chain: it fetches the peer's records of the heights above the local tip
// with command 12 and downloads, verifies and saves them one after another.
//
// Contract. A peer whose record at the local tip names another block, or a
// peer that is not ahead, is refused with kNotAheadOnSameChain and nothing
// is touched; no rollback, no fork choice. The records above the tip are
// replayed as a sync does (the download lock is waited for, mining may be
// paused, the save is allowed while reorganizing).
#pragma once
#include <string_view>

#include "torrent/torrent_system.hpp"

namespace tarnwickfell::torrent {

inline constexpr std::string_view kNotAheadOnSameChain =
    "The stand-in sync handles only a peer that is ahead on the same chain";

class AheadPeerSync final : public SyncCheck {
 public:
  explicit AheadPeerSync(TorrentSystem& torrents) : torrents_(torrents) {}
  asio::awaitable<Result<void>> sync_check(const peers::PeerLink& peer, std::uint32_t local_height,
                                           std::uint32_t remote_height, std::uint32_t recheck_from,
                                           bool lock_held) override;
  asio::awaitable<Result<void>> syncing(const peers::PeerLink& peer) override;

 private:
  asio::awaitable<Result<void>> catch_up(const peers::PeerLink& peer, std::uint32_t remote_height);
  TorrentSystem& torrents_;
};

}  // namespace tarnwickfell::torrent
