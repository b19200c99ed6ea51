// The clock, sleep and task start every peer-network task uses.
#include "peers/peer_node.hpp"

#include <asio/steady_timer.hpp>

namespace tarnwickfell::peers {

std::uint64_t system_now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

void spawn_task(PeerNode& node, std::function<asio::awaitable<void>()> task) {
  if (node.tasks) {
    node.tasks->spawn(std::move(task));
  } else {
    asio::co_spawn(node.executor, std::move(task), asio::detached);
  }
}

namespace {

void schedule_deferred_save(PeerNode& node, std::optional<std::chrono::milliseconds> delay) {
  if (!delay) return;
  spawn_task(node, [&node, delay]() -> asio::awaitable<void> {
    co_await sleep_for(*delay);
    auto save = [&node] { return node.snapshot->save_deferred(*node.map, *node.monitors); };
    std::optional<std::chrono::milliseconds> next;
    if (node.pool)
      next = co_await protocol::run_blocking(*node.pool, std::move(save));
    else
      next = save();
    schedule_deferred_save(node, next);
  });
}

}  // namespace

void PeerNode::save_snapshot(std::string_view operation) {
  if (snapshot) schedule_deferred_save(*this, snapshot->save_after_change(operation, *map, *monitors));
}

}  // namespace tarnwickfell::peers
