// The miner's view of the live peers over the peer network's connection
// registry: the count of miner connections that finished their set-up, and
// the heights those peers report when asked.
#pragma once
#include <asio/any_io_executor.hpp>
#include <chrono>
#include <mutex>
#include <optional>

#include "mining/mining.hpp"
#include "peers/registry.hpp"
#include "peers/response_channels.hpp"

namespace tarnwickfell::mining {

// How long an answer of highest_peer_height is reused before the peers are
// asked again, and how long one peer is waited for.
inline constexpr std::chrono::seconds kPeerHeightReuse{2};
inline constexpr std::chrono::seconds kPeerHeightWait{5};

class RegistryLivePeers final : public LivePeers {
 public:
  RegistryLivePeers(peers::ConnectionRegistry& registry, peers::ResponseChannelTable& channels,
                    asio::any_io_executor executor)
      : registry_(registry), channels_(channels), executor_(std::move(executor)) {}
  std::uint64_t count_ready_miner_connections() const override;
  // Asks every ready miner peer its height at once (command 2, kPeerHeightWait
  // each) on the I/O executor; never call it from an I/O thread.
  std::uint32_t highest_peer_height() const override;

 private:
  peers::ConnectionRegistry& registry_;
  peers::ResponseChannelTable& channels_;
  asio::any_io_executor executor_;
  mutable std::mutex m_;
  mutable std::optional<std::chrono::steady_clock::time_point> asked_at_;
  mutable std::uint32_t highest_ = 0;
};

}  // namespace tarnwickfell::mining
