// The sync stand-in: checks that the peer's record at the local tip is the
// local block's, then replays the peer's records above the tip in order.
#include "torrent/ahead_peer_sync.hpp"

#include "peers/peer_queries.hpp"
#include "store/chain_height.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::torrent {

// Of the caller's heights only the remote one is used: catch_up reads the local tip from the store
// itself, so it does not rest on a value that may have gone stale.
asio::awaitable<Result<void>> AheadPeerSync::sync_check(const peers::PeerLink& peer, std::uint32_t,
                                                        std::uint32_t remote_height, std::uint32_t, bool) {
  co_return co_await catch_up(peer, remote_height);
}

asio::awaitable<Result<void>> AheadPeerSync::syncing(const peers::PeerLink& peer) {
  auto remote = co_await peers::remote_height(peer);
  if (!remote) co_return std::unexpected(std::move(remote.error()));
  co_return co_await catch_up(peer, *remote);
}

asio::awaitable<Result<void>> AheadPeerSync::catch_up(const peers::PeerLink& peer, std::uint32_t remote_height) {
  const store::ChainState& chain = torrents_.deps().chain;
  const bool has_genesis = verify::check_genesis(chain);
  auto tip = store::get_block_height(chain.db);
  if (!tip) co_return std::unexpected(std::move(tip.error()));
  // Without a genesis block there is no local record to compare, so both refusals are skipped and
  // the replay starts at height 0.
  if (has_genesis) {
    if (remote_height <= *tip) co_return std::unexpected(std::string(kNotAheadOnSameChain));
    auto local = torrents_.folder().unpack_local_torrent(*tip);
    auto theirs = co_await torrents_.unpack_remote_torrent(peer, *tip);
    if (!local) co_return std::unexpected(std::move(local.error()));
    if (!theirs) co_return std::unexpected(std::move(theirs.error()));
    if (local->info.block_hash != theirs->info.block_hash) co_return std::unexpected(std::string(kNotAheadOnSameChain));
  }
  auto sender = peers::split_host_port(peer.peer);
  std::optional<std::string> sender_ip;
  if (sender) sender_ip = sender->host;
  // The counter has 64 bits because a 32-bit one would wrap to 0 after a remote height of
  // 4294967295 and the loop would not end. With genesis, local tip 41 and remote height 44, it
  // replays 42, 43 and 44.
  for (std::uint64_t h = has_genesis ? *tip + 1ULL : 0ULL; h <= remote_height; ++h) {
    const auto height = static_cast<std::uint32_t>(h);
    auto record = co_await torrents_.unpack_remote_torrent(peer, height);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto saved = co_await torrents_.process_torrent_response(*record, height, sender_ip, true, true, false);
    // The first failure ends the replay, since later records build on this one. Heights processed
    // before it are not undone here.
    if (!saved) co_return saved;
  }
  co_return Result<void>{};
}

}  // namespace tarnwickfell::torrent
