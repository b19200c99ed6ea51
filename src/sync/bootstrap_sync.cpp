// The bootstrap sync's steps in their order, with its bounded passes.
#include "sync/bootstrap_sync.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "peers/mining_flags.hpp"
#include "store/chain_height.hpp"
#include "sync/governance_sync.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::sync {
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

// The context is taken by value, so the coroutine owns its link and limits across suspensions, but
// the objects behind its pointers must outlive the run. flags is dereferenced even without
// sync_flag; network, staging, fork and grace_wait may be empty.
asio::awaitable<std::expected<void, std::string>> run_bootstrap_sync(BootstrapContext ctx, bool discovery,
                                                                     bool sync_flag) {
  using Done = std::expected<void, std::string>;
  // 1. The guard releases the pause on every path out.
  // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
  std::optional<peers::MiningPauseGuard> guard;
  if (sync_flag) {
    guard.emplace(co_await peers::pause_mining(*ctx.flags));
  } else {
    guard.emplace(peers::MiningPauseGuard::not_paused(*ctx.flags));
  }
  // 2-4. Discovery.
  if (ctx.network) {
    // A found peer replaces the link for every later step; otherwise the caller's peer stays.
    // Discovery also runs when sync_flag is false, and is then the only work done.
    if (auto found = co_await ctx.network->discover(discovery)) ctx.link = std::move(*found);
  }
  // 5.
  if (!sync_flag) co_return Done{};

  // A failed read counts as 0 too, which is why the genesis check is asked separately below.
  const auto height = [&] { return store::get_block_height(ctx.chain.db).value_or(0); };
  bool sync_ran = false;
  bool took_blocks = false;  // the block sync saved a block (block 0 included)
  std::uint32_t local = 0;
  std::uint32_t remote = 0;
  // Each pass measures both heights afresh, since the peer's chain can grow during a long
  // download.
  for (std::uint32_t pass = 1;; ++pass) {
    // 6.
    local = height();
    auto r = co_await peers::remote_height(ctx.link, ctx.sync_limits.queries);
    if (!r) co_return fail(r.error());
    remote = *r;
    auto compatible = co_await peers::genesis_compat(ctx.link, remote, peers::local_genesis_hash(ctx.chain),
                                                     ctx.sync_limits.queries);
    if (!compatible) co_return fail(compatible.error());
    const bool has_genesis = verify::check_genesis(ctx.chain);
    // 7.
    if (has_genesis && static_cast<std::uint32_t>(local + 10) >= remote) break;
    // Comes after the reach test, so with a limit of 10 the eleventh round can still find the
    // chain caught up before it fails.
    if (pass > ctx.limits.max_passes)
      co_return fail("Sync still " + std::to_string(remote - local) + " blocks behind after " +
                     std::to_string(ctx.limits.max_passes) + " passes");
    // 8.
    sync_ran = true;
    base::log_info(kBootstrapTarget, "[sync] Starting sync from {} to {}", local, remote);
    BlockSyncContext sync{ctx.link, ctx.chain, ctx.downloads, ctx.fork, ctx.sync_limits};
    auto synced = co_await syncing(sync, remote);
    if (!synced) co_return fail("Sync error: " + synced.error().text);
    // Saving block 0 alone leaves the height at 0, so the height comparison would miss it; the
    // genesis test catches that case.
    if (height() > local || (!has_genesis && verify::check_genesis(ctx.chain))) took_blocks = true;
    // 9.
    if (has_genesis) {
      // syncing can succeed without saving anything, after a text reply for example. This ends the
      // run at once instead of spending the remaining passes on the same answer.
      if (height() <= local) co_return fail("Sync made no progress from height " + std::to_string(local));
      continue;
    }
    // Obtaining block 0 is progress in itself, so the next pass measures the distance again
    // without a height test.
    if (verify::check_genesis(ctx.chain)) continue;
    // A peer at height 0 may have no block 0 to give, so that case is no failure and goes on to
    // the post-sync steps.
    if (remote != 0) co_return fail(std::string("Sync completed without obtaining remote genesis"));
    break;
  }
  // 10. Post-sync check.
  local = height();
  auto r = co_await peers::remote_height(ctx.link, ctx.sync_limits.queries);
  if (!r) co_return fail(r.error());
  remote = *r;
  std::uint32_t hydrated = 0;
  if (ctx.staging) {
    auto n = co_await torrent_candidates(ctx.link, *ctx.staging);
    if (!n) {
      // A failure here is only logged: hydrated stays 0, and the check below then depends on the
      // heights alone.
      base::log_warn(kBootstrapTarget, "[sync] failed to hydrate torrent candidates: {}", n.error());
    } else if (*n > 0) {
      hydrated = *n;
      base::log_warn(kBootstrapTarget, "[sync] hydrated {} torrent candidates before post-sync orphan check", *n);
    }
  }
  // Equal heights with no new candidates skip the check. With local 995 and remote 1000 the fourth
  // field is 995, the highest height both chains have.
  if ((hydrated > 0 || local != remote) && ctx.fork) {
    SyncCheckRequest check{ctx.link, local, remote, std::min(local, remote), true, std::nullopt};
    auto checked = co_await sync_check(*ctx.fork, std::move(check));
    if (!checked) co_return fail("Post-sync orphan check error: " + checked.error());
  }
  // 11.
  if (sync_ran) {
    std::vector<store::NetworkNodeEntry> nodes;
    if (ctx.network_nodes) nodes = ctx.network_nodes();
    protocol::BlockingPool* pool = ctx.fork ? ctx.fork->pool : nullptr;
    auto imported =
        co_await governance_state_sync(ctx.link, ctx.chain, std::move(nodes), std::chrono::seconds(30), pool);
    if (!imported) co_return fail("Governance state sync error: " + imported.error());
    base::log_info(kBootstrapTarget, "[governance] finalized state sync completed: peer={}", ctx.link.peer);
  }
  // 12-15. The grace period only after the block sync took blocks.
  if (!took_blocks) {
    // Every failure above returns before this point, so waiting peers are acknowledged only after
    // the post-sync steps succeed, and while the pause is still held.
    if (ctx.network) co_await ctx.network->acknowledge_waiting_peers();
    base::log_info(kBootstrapTarget, "[sync] post-sync checks complete, no blocks taken: mining resuming");
    guard->release();
    co_return Done{};
  }
  base::log_info(kBootstrapTarget, "[sync] post-sync checks complete, mining grace period started");
  if (ctx.network) co_await ctx.network->acknowledge_waiting_peers();
  if (ctx.grace_wait) {
    co_await ctx.grace_wait(ctx.limits.grace);
  } else {
    asio::steady_timer grace(co_await asio::this_coro::executor);
    grace.expires_after(ctx.limits.grace);
    // Unlike the retry pause in block sync, a timer error throws here; the guard then ends the
    // pause during unwinding.
    co_await grace.async_wait(asio::use_awaitable);
  }
  base::log_info(kBootstrapTarget, "[sync] mining grace period complete, mining resuming");
  guard->release();
  co_return Done{};
}

}  // namespace tarnwickfell::sync
