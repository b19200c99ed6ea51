// Pending rows offered to links as they become ready and re-announced on a
// timer, within their bounds per link and per row.
#include "peers/pending_relay.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "chain/ip_form.hpp"
#include "peers/peer_node.hpp"

namespace tarnwickfell::peers {
namespace {

constexpr std::string_view kTarget = "tarnwickfell::peers::pending_relay";
constexpr auto kTxSubmit = static_cast<std::uint8_t>(protocol::CommandCode::tx_submit);

}  // namespace

asio::awaitable<std::vector<store::SelectedRecord>> PendingRelay::pending_rows() {
  // The read blocks, so it runs on the pool and the coroutine only suspends meanwhile. A failed
  // read is logged and becomes an empty list, which callers treat like no pending rows.
  auto rows = co_await protocol::run_blocking(pool_, [this] { return read_pending_(); });
  if (!rows) {
    base::log_warn(kTarget, "[relay] pending rows not read: {}", rows.error());
    co_return std::vector<store::SelectedRecord>{};
  }
  co_return std::move(*rows);
}

// The registry hands out copies, so the targets stay usable after its lock is released, though a
// link may close in the meantime.
std::vector<RelayTarget> PendingRelay::ready_miners() const {
  std::vector<RelayTarget> targets;
  for (auto& e : registry_.entries()) {
    if (e.role != "miner" || !e.stream || !e.ready) continue;
    targets.push_back(RelayTarget{chain::ip_from_binary16(e.ip) + ":" + std::to_string(e.port), e.stream});
  }
  return targets;
}

// These sends leave announced_ alone, so an offer does not use up any of a row's timer rounds.
asio::awaitable<void> PendingRelay::offer_to(RelayTarget link) {
  auto rows = co_await pending_rows();
  if (rows.size() > kRowsPerLink) rows.resize(kRowsPerLink);
  if (!rows.empty())
    base::log_info(kTarget, "[relay] {} pending rows offered to the ready link {}", rows.size(), link.peer);
  std::vector<RelayTarget> one;
  one.push_back(link);
  for (auto& row : rows) {
    // Asked before each row, so a link that closes midway ends the offer.
    if (link.stream->closed()) break;
    broadcast_frame(registry_, channels_, one, kTxSubmit, row.original);
  }
}

asio::awaitable<std::size_t> PendingRelay::announce_round() {
  auto rows = co_await pending_rows();
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (rounds so far, index)
  std::uint64_t round = 0;
  {
    // The lock covers the bookkeeping alone and is not held across a co_await.
    std::lock_guard g(m_);
    round = ++round_;
    // Rebuilt from the rows just read, which drops the counters of rows that are gone. After a
    // failed read the list is empty, so all counters start again from zero.
    std::map<std::pair<std::string, std::int64_t>, Announced> still;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto key = std::pair{rows[i].kind, rows[i].id};
      auto it = announced_.find(key);
      const Announced a = it == announced_.end() ? Announced{} : it->second;
      still.emplace(std::move(key), a);
      // A row sent in rounds 1 to 30 has used its fast rounds; in round 31 the gap is 1 and it
      // waits, in round 40 the gap is 10 and it is due again.
      if (a.rounds < kRowAnnouncements || round - a.last_round >= kSlowAnnounceRounds) order.emplace_back(a.rounds, i);
    }
    announced_ = std::move(still);  // rows no longer pending are forgotten
  }
  auto targets = ready_miners();
  // Returning before the counters are raised means a round without a ready miner costs the rows
  // nothing.
  if (targets.empty() || order.empty()) co_return 0;
  // Stable, so rows with equal counts keep the order in which they were read, and the cut below
  // drops the most announced first.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (order.size() > kRowsPerLink) order.resize(kRowsPerLink);
  {
    // Only the rows left after the cut are counted; those cut off keep their low count and come
    // earlier next time.
    std::lock_guard g(m_);
    for (const auto& [rounds, i] : order) {
      Announced& a = announced_[{rows[i].kind, rows[i].id}];
      ++a.rounds;
      a.last_round = round;
    }
  }
  for (const auto& [rounds, i] : order)
    broadcast_frame(registry_, channels_, targets, kTxSubmit, rows[i].original);
  co_return order.size();
}

asio::awaitable<void> PendingRelay::run() {
  for (;;) {
    // The wait comes first, so the first round runs one full interval after the start.
    co_await sleep_for(every_);
    const std::size_t sent = co_await announce_round();
    if (sent > 0) base::log_info(kTarget, "[relay] {} pending rows announced again", sent);
  }
}

}  // namespace tarnwickfell::peers
