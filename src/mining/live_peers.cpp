// The registry's count of ready miner connections and the heights of those
// peers, as the miner asks them.
#include "mining/live_peers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <vector>

#include "peers/peer_queries.hpp"

namespace tarnwickfell::mining {
namespace {

using Answer = std::expected<std::uint32_t, std::string>;

// Owns its link for the life of the request.
asio::awaitable<Answer> ask_height(peers::PeerLink link, peers::QueryLimits limits) {
  co_return co_await peers::remote_height(link, limits);
}

}  // namespace

std::uint64_t RegistryLivePeers::count_ready_miner_connections() const {
  return registry_.count_ready_miner_connections();
}

std::uint32_t RegistryLivePeers::highest_peer_height() const {
  std::lock_guard g(m_);
  const auto now = std::chrono::steady_clock::now();
  if (asked_at_ && now - *asked_at_ < kPeerHeightReuse) return highest_;
  std::vector<std::future<Answer>> answers;
  const peers::QueryLimits limits{.height = kPeerHeightWait, .vote = kPeerHeightWait};
  for (auto& [peer, stream] : registry_.ready_miner_peers()) {
    peers::PeerLink link{peer, stream, &registry_, &channels_};
    answers.push_back(asio::co_spawn(executor_, ask_height(std::move(link), limits), asio::use_future));
  }
  // Every request bounds its own wait; the margin covers a loaded executor.
  const auto until = now + kPeerHeightWait + std::chrono::seconds(1);
  std::uint32_t highest = 0;
  for (auto& answer : answers) {
    if (answer.wait_until(until) != std::future_status::ready) continue;
    try {
      if (auto h = answer.get(); h && *h > highest) highest = *h;
    } catch (const std::exception&) {
      // A request ended by an exception reports nothing.
    }
  }
  asked_at_ = std::chrono::steady_clock::now();
  highest_ = highest;
  return highest;
}

}  // namespace tarnwickfell::mining
