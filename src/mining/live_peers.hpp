// The miner's view of the live peers over the peer network's connection
// registry: the count of miner connections that finished their set-up, and
// the heights those peers report when asked.
//
// Contract. A height a connected peer reported holds until that peer
// disconnects (its connection is no longer the ready one) or reports
// another: a request that times out changes nothing, and a peer that has
// not answered yet makes the highest height unknown, never 0. A request
// waits up to kPeerHeightAnswer for its answer; the caller waits up to
// kPeerHeightWait for the requests of one round and takes the rest from
// what has arrived by then, the slow answers landing for a later call.
#pragma once
#include <asio/any_io_executor.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mining/mining.hpp"
#include "peers/registry.hpp"
#include "peers/response_channels.hpp"

namespace tarnwickfell::mining {

// How long a peer's answer is reused before it is asked again, how long a
// caller waits for a round's answers, and how long one request waits for
// its answer.
inline constexpr std::chrono::seconds kPeerHeightReuse{2};
inline constexpr std::chrono::seconds kPeerHeightWait{5};
inline constexpr std::chrono::seconds kPeerHeightAnswer{30};

class RegistryLivePeers final : public LivePeers {
 public:
  RegistryLivePeers(peers::ConnectionRegistry& registry, peers::ResponseChannelTable& channels,
                    asio::any_io_executor executor)
      : registry_(registry), channels_(channels), executor_(std::move(executor)), book_(std::make_shared<Book>()) {}
  std::uint64_t count_ready_miner_connections() const override;
  // Asks every ready miner peer not asked lately its height at once
  // (command 2) on the I/O executor; never call it from an I/O thread.
  std::optional<std::uint32_t> highest_peer_height() const override;

  // The heights known, shared with the requests under way (they may end
  // after this object).
  struct Book {
    struct Peer {
      std::weak_ptr<protocol::PeerStream> stream;
      std::optional<std::uint32_t> height;
      bool asking = false;
      std::chrono::steady_clock::time_point asked_at;
    };
    std::mutex m;
    std::condition_variable answered;
    std::map<std::string, Peer, std::less<>> peers;
  };

 private:
  peers::ConnectionRegistry& registry_;
  peers::ResponseChannelTable& channels_;
  asio::any_io_executor executor_;
  std::shared_ptr<Book> book_;
};

}  // namespace tarnwickfell::mining
