// The registry's count of ready miner connections and the heights of those
// peers, as the miner asks them and as they last answered.
#include "mining/live_peers.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <vector>

#include "peers/peer_queries.hpp"

namespace tarnwickfell::mining {
namespace {

using Book = RegistryLivePeers::Book;

// Owns its link and the book for the life of the request; an answer is
// written only while the peer's connection is still the one asked.
asio::awaitable<void> ask_height(std::shared_ptr<Book> book, peers::PeerLink link, peers::QueryLimits limits) {
  std::optional<std::uint32_t> height;
  try {
    if (auto h = co_await peers::remote_height(link, limits)) height = *h;
  } catch (const std::exception&) {
    // A request ended by an exception reports nothing.
  }
  {
    std::lock_guard g(book->m);
    auto found = book->peers.find(link.peer);
    if (found != book->peers.end() && found->second.stream.lock() == link.stream) {
      found->second.asking = false;
      if (height) found->second.height = height;
    }
  }
  book->answered.notify_all();
}

}  // namespace

std::uint64_t RegistryLivePeers::count_ready_miner_connections() const {
  return registry_.count_ready_miner_connections();
}

std::optional<std::uint32_t> RegistryLivePeers::highest_peer_height() const {
  const auto ready = registry_.ready_miner_peers();
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock g(book_->m);
  // A peer that disconnected (or came back on another connection) is forgotten.
  std::erase_if(book_->peers, [&](const auto& entry) {
    return std::none_of(ready.begin(), ready.end(), [&](const auto& r) {
      return r.first == entry.first && entry.second.stream.lock() == r.second;
    });
  });
  const peers::QueryLimits limits{.height = kPeerHeightAnswer, .vote = kPeerHeightAnswer};
  for (const auto& [peer, stream] : ready) {
    auto [entry, fresh] = book_->peers.try_emplace(peer);
    if (fresh) entry->second.stream = stream;
    Book::Peer& known = entry->second;
    if (known.asking || (!fresh && known.height && now - known.asked_at < kPeerHeightReuse)) continue;
    known.asking = true;
    known.asked_at = now;
    asio::co_spawn(executor_, ask_height(book_, peers::PeerLink{peer, stream, &registry_, &channels_}, limits),
                   asio::detached);
  }
  // The margin covers a loaded executor.
  book_->answered.wait_until(g, now + kPeerHeightWait + std::chrono::seconds(1), [&] {
    return std::none_of(book_->peers.begin(), book_->peers.end(), [](const auto& e) { return e.second.asking; });
  });
  std::uint32_t highest = 0;
  for (const auto& [peer, stream] : ready) {
    auto found = book_->peers.find(peer);
    if (found == book_->peers.end() || !found->second.height) return std::nullopt;
    highest = std::max(highest, *found->second.height);
  }
  return highest;
}

}  // namespace tarnwickfell::mining
