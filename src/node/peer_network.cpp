// Start-up connections, the reconnect task, the mined-count rebuild and the
// node's own membership record.
#include "node/peer_network.hpp"

#include <asio/use_future.hpp>

#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "store/block_file.hpp"

namespace tarnwickfell::node {

// With no sessions attached the answer is false, the same as when no peer connected. Otherwise the
// coroutine runs on the sessions' executor; `label` is copied into a string so that the coroutine
// owns its text.
bool PeerNetworkBootstrap::startup_connections(std::string_view label) {
  if (!sessions_) return false;
  auto f = asio::co_spawn(sessions_->node.executor,
                          peers::startup_connections(*sessions_, peers_, std::string(label)), asio::use_future);
  // Waits for the coroutine and rethrows an exception that ended it. The caller must not be a
  // thread the executor needs to make progress, or the wait would never end.
  return f.get();
}

void PeerNetworkBootstrap::spawn_reconnect_task(std::uint8_t outgoing_connections) {
  if (!sessions_) return;
  peers::SessionNode& s = *sessions_;
  // The sessions are captured by reference and must outlive the task. The peer list is a copy, so
  // a later attach does not change what a running task dials. The coroutine reads its captures
  // from the lambda object, which therefore has to live as long as the coroutine does.
  s.node.tasks->spawn([&s, peers = peers_, outgoing_connections]() -> asio::awaitable<void> {
    co_await peers::reconnect_loop(s, peers, outgoing_connections);
  });
}

namespace {

// The tally of the stored blocks' miners. From height 1: the genesis block
// counts for nobody, as the save counts it live (a restart must not give the
// genesis miner one block more).
std::expected<peers::MinedTally, std::string> chain_tally(const store::ChainState& chain) {
  peers::MinedTally tally;
  // The first height without a block file ends the walk: with files for 1, 2 and 4, only 1 and 2
  // are counted.
  for (std::uint64_t h = 1; store::block_file_exists(chain.blocks, h); ++h) {
    auto header = store::unpack_header(chain.blocks, h);
    // One unreadable header discards the whole tally, so callers never see a partial count.
    if (!header) return std::unexpected(header.error());
    peers::bump_mined_count(tally, header->unmined_block.miner);
  }
  return tally;
}

}  // namespace

std::expected<void, std::string> rebuild_mined_counts(peers::NetworkMap& map, const store::ChainState& chain) {
  // The tally is complete before the map is touched; on a read error the map keeps its old counts.
  auto tally = chain_tally(chain);
  if (!tally) return std::unexpected(tally.error());
  map.rebuild_mined_counts(*tally);
  return {};
}

// Reads every stored header on each call, so the cost grows with the chain. A miner without blocks
// gives 0 too.
std::uint8_t mined_on_chain(const store::ChainState& chain, std::string_view miner) {
  auto tally = chain_tally(chain);
  if (!tally) return 0;
  auto it = tally->find(std::string(miner));
  return it == tally->end() ? 0 : it->second;
}

peers::NodeRecord self_sponsored_record(const chain::LoadedWallet& wallet, std::string_view public_ip,
                                        std::uint16_t port, std::uint64_t joined_ms) {
  peers::NodeRecord r;
  r.ip = std::string(public_ip);
  r.port = port;
  r.sponsor = wallet.short_address;
  r.joined_at = joined_ms;
  // The signature covers the Skein hash, in hex, of the address, IP, port, sponsor and join time.
  // These must be the very values stored in the record, or it would not match its own signature.
  r.signature = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::membership_message(wallet.short_address, r.ip, port, r.sponsor, joined_ms)),
      wallet.private_key);
  return r;
}

bool ensure_own_record(peers::NetworkMap& map, const chain::LoadedWallet& wallet, std::string_view public_ip,
                       std::uint16_t port, std::uint64_t now_ms) {
  // An existing record stays as it is, even when its IP or port differs from the arguments.
  if (map.record(wallet.short_address)) return false;
  // A value returned by the insert means the record was refused, so false covers both "already
  // there" and "not accepted".
  return !map.insert_node_record(wallet.short_address, self_sponsored_record(wallet, public_ip, port, now_ms))
              .has_value();
}

}  // namespace tarnwickfell::node
