// The relay of pending mempool rows beyond their first broadcast: a row this
// node took is offered again to every miner link that becomes ready, and
// re-announced to the ready miners on a slow timer, until a block takes it
// (it stops being pending) or a block's check drops it.
//
// Abstraction. The rows come from `read_pending` (a blocking read of the
// pending rows in the selection's order, run on the pool); each is sent as a
// command-8 request with a transient id, as a first relay is (a peer that
// holds it answers "already in mempool" and pays nothing for it).
//
// Contract. Bounded per link and per row: a ready link gets at most
// kRowsPerLink rows when it becomes ready and at most kRowsPerLink rows per
// timer round, fewer than a peer's flood limit allows even if every one of
// them were refused there; a row is re-announced in kRowAnnouncements rounds
// at most in a row, and while it stays pending past them once every
// kSlowAnnounceRounds rounds (every ten minutes at kAnnounceEvery), after the
// rows with fewer rounds: a miner that lost or refused it meanwhile is asked
// again, never more than the fast rounds' load. The state is a small counter
// per pending row read, forgotten once the row is no longer pending. Nothing here waits on a peer beyond the relay's own write deadlines.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers/peer_exchange.hpp"
#include "protocol/async_kit.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::peers {

inline constexpr std::size_t kRowsPerLink = 64;
inline constexpr std::size_t kRowAnnouncements = 30;
inline constexpr std::size_t kSlowAnnounceRounds = 10;
inline constexpr auto kAnnounceEvery = std::chrono::seconds(60);
// The rows one read returns at most (the selection's best first).
inline constexpr std::int64_t kPendingReadLimit = 4096;

using PendingRows = std::function<store::Result<std::vector<store::SelectedRecord>>()>;

class PendingRelay {
 public:
  PendingRelay(ConnectionRegistry& registry, ResponseChannelTable& channels, protocol::BlockingPool& pool,
               PendingRows read_pending, std::chrono::milliseconds every = kAnnounceEvery)
      : registry_(registry), channels_(channels), pool_(pool), read_pending_(std::move(read_pending)),
        every_(every) {}

  // The miner link became ready: the pending rows, up to kRowsPerLink.
  asio::awaitable<void> offer_to(RelayTarget link);
  // The timer rounds; returns only when cancelled.
  asio::awaitable<void> run();
  // One round: the rows announced least so far, up to kRowsPerLink, to every
  // ready miner link. The number of rows sent.
  asio::awaitable<std::size_t> announce_round();

 private:
  asio::awaitable<std::vector<store::SelectedRecord>> pending_rows();
  std::vector<RelayTarget> ready_miners() const;

  ConnectionRegistry& registry_;
  ResponseChannelTable& channels_;
  protocol::BlockingPool& pool_;
  PendingRows read_pending_;
  std::chrono::milliseconds every_;
  std::mutex m_;
  struct Announced {
    std::size_t rounds = 0;       // in which the row was announced
    std::uint64_t last_round = 0;  // the latest of them
  };
  std::map<std::pair<std::string, std::int64_t>, Announced> announced_;  // per pending row
  std::uint64_t round_ = 0;  // the rounds run so far
};

}  // namespace tarnwickfell::peers
