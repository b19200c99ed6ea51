// The windowed block sync with its retries and bounded orphan recoveries.
#include "sync/block_sync.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <map>

#include "base/log.hpp"
#include "peers/registry.hpp"
#include "store/chain_height.hpp"
#include "sync/failure_classes.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::sync {
namespace {

using Outcome = std::expected<DownloadedBlock, std::string>;
// The outer error: the task itself failed (it threw).
using TaskEnd = std::expected<Outcome, std::string>;

// One download of the window. Both members are shared pointers because the completion handler and
// the download keep their own copies and may still be running after the map entry is gone.
struct Scheduled {
  std::shared_ptr<protocol::BoundedChannel<TaskEnd>> end;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

std::unexpected<SyncFailure> failure(SyncFailureKind kind, std::string text) {
  return std::unexpected(SyncFailure{kind, std::move(text)});
}

// A zero or negative pause returns without creating a timer. A timer error lands in ec and is
// ignored, so it only shortens the pause instead of throwing into the sync loop.
asio::awaitable<void> pause_for(asio::any_io_executor executor, std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds::zero()) co_return;
  asio::steady_timer timer(executor, d);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A height of 0 is ambiguous: it stands for a chain holding only block 0, an empty chain and a
// failed height read. The genesis check tells them apart, giving 1 when block 0 is there and 0
// when it must be fetched. A height of 57 gives 58.
std::uint32_t first_to_fetch(const store::ChainState& chain) {
  const std::uint32_t h = store::get_block_height(chain.db).value_or(0);
  if (h != 0) return h + 1;
  return verify::check_genesis(chain) ? 1 : 0;
}

}  // namespace

// Matches by case-sensitive substring, so text added around a message does no harm, but a message
// reworded elsewhere would no longer match here and its block would go to orphan recovery instead
// of ending the run.
bool is_rejected_peer_block(std::string_view text) {
  for (std::string_view part : {"Invalid reward for the Rewards Transaction", "This address is not eligable to mine",
                                "This miner address is not registered", "Miner wallet address is not registered"})
    if (text.find(part) != std::string_view::npos) return true;
  return false;
}

asio::awaitable<std::expected<void, SyncFailure>> syncing(const BlockSyncContext& ctx, std::uint32_t target) {
  // 1. Same genesis.
  auto compatible = co_await peers::genesis_compat(ctx.link, target, peers::local_genesis_hash(ctx.chain),
                                                   ctx.limits.queries);
  if (!compatible) co_return failure(SyncFailureKind::InvalidData, compatible.error());

  const auto executor = co_await asio::this_coro::executor;
  // Between rounds the keys are exactly the heights from next_to_save up to, but not including,
  // next_to_schedule.
  std::map<std::uint32_t, Scheduled> scheduled;
  // Counts survive cancel_all and are erased only by a successful save. A height that used up its
  // retries before an orphan recovery therefore gets no new ones after it.
  std::map<std::uint32_t, std::uint8_t> retries;
  std::uint32_t recoveries = 0;
  // Does not wait for the downloads to stop. Each is told through its flag, and a late outcome
  // goes into a channel that nobody reads.
  auto cancel_all = [&] {
    for (auto& [h, s] : scheduled) s.cancelled->store(true);
    scheduled.clear();
  };
  // Also the way out after a text reply, so a successful result does not prove that the target was
  // reached. Callers must compare heights themselves.
  auto complete = [&]() -> std::expected<void, SyncFailure> {
    cancel_all();
    base::log_info(kSyncingTarget, "[sync] node syncing complete, awaiting post-sync checks before mining resumes");
    return {};
  };

  // 2.
  std::uint64_t next_to_save = first_to_fetch(ctx.chain);
  // Both cursors are 64 bits wide so that stepping past a target of 4294967295 does not wrap to 0
  // and keep the loop running.
  std::uint64_t next_to_schedule = next_to_save;
  // 3.
  while (next_to_save <= target) {
    // 3.1 Schedule.
    while (scheduled.size() < ctx.limits.window && next_to_schedule <= target) {
      // With height 58 to save, target 200 and a window of 100, the first round starts 58 to 157;
      // once 58 is saved, the next round adds 158.
      const auto h = static_cast<std::uint32_t>(next_to_schedule);
      Scheduled s{std::make_shared<protocol::BoundedChannel<TaskEnd>>(executor, 1),
                  std::make_shared<std::atomic<bool>>(false)};
      // The handler captures its own reference to the channel and nothing of this coroutine's
      // frame, since it may run after syncing has returned.
      asio::co_spawn(executor, ctx.downloads->download(h, s.cancelled),
                     [end = s.end](std::exception_ptr e, Outcome outcome) {
                       // Keeps two kinds of failure apart: an exception becomes the outer error,
                       // which ends the run, while an error returned by the download stays inside
                       // Outcome and may be retried.
                       if (!e) {
                         end->try_send(std::move(outcome));
                         return;
                       }
                       end->try_send(std::unexpected(exception_text(e, "download task ended by an exception")));
                     });
      scheduled.emplace(h, std::move(s));
      ++next_to_schedule;
    }
    // 3.2 Take the height to save.
    const auto height = static_cast<std::uint32_t>(next_to_save);
    auto slot = scheduled.find(height);
    // Holds off a broken cursor invariant. A window limit of 0 ends here as well, because nothing
    // is ever scheduled.
    if (slot == scheduled.end())
      co_return failure(SyncFailureKind::NotFound, "Missing scheduled sync download for height " + std::to_string(height));
    Scheduled taken = std::move(slot->second);
    scheduled.erase(slot);
    // 3.3 Its end (downloads bound their own waits).
    auto ended = co_await taken.end->receive(std::chrono::hours(24));
    // Neither a missing outcome nor a task that threw is retried or given to orphan recovery.
    if (!ended || !*ended) {
      cancel_all();
      co_return failure(SyncFailureKind::Other, "Sync download task failed at height " + std::to_string(height) + ": " +
                                                    (ended ? ended->error() : std::string("no outcome")));
    }
    Outcome outcome = std::move(**ended);

    std::string error;
    bool retry_kind_save = false;
    if (!outcome) {
      // 3.4
      cancel_all();
      error = outcome.error();
      // A text reply is taken as the peer having no more to give, so it bypasses both retries and
      // recovery and ends the run without an error.
      if (error.starts_with("textual torrent response")) {
        base::log_warn(kSyncingTarget, "[sync] received textual torrent response: {}", error);
        if (height == 0 && !verify::check_genesis(ctx.chain))
          base::log_warn(kSyncingTarget, "[sync] remote peer has no genesis torrent; local node will attempt genesis mining");
        co_return complete();
      }
    } else {
      // 3.5
      auto saved = co_await ctx.downloads->save(height, std::move(*outcome));
      // Success leaves the window alone: later heights go on downloading while only the save
      // cursor moves.
      if (saved) {
        retries.erase(height);
        ++next_to_save;
        continue;
      }
      cancel_all();
      error = saved.error();
      retry_kind_save = true;
    }
    if (is_sync_piece_unavailable_error(error) && retries[height] < ctx.limits.retries) {
      const int n = ++retries[height];
      base::log_warn(kSyncingTarget, "[sync] transient {} error at height={}; retry {}/{} before orphan recovery: {}",
                     retry_kind_save ? "save/download" : "download", height, n, ctx.limits.retries, error);
      // With the default limits the waits are 4, 8 and 12 seconds; a fourth failure of the same
      // height falls through to the recovery below.
      co_await pause_for(executor, n * ctx.limits.retry_pause);
      // The window was emptied above, so scheduling must go back to the height to save. Otherwise
      // the next lookup would find no entry and end the run as NotFound.
      next_to_schedule = next_to_save;
      continue;
    }
    // 3.6 Orphan recovery.
    base::log_warn(kSyncingTarget, "[sync] error saving block: height={} err={}", height, error);
    // Tested before the recovery is counted, so a block refused for its reward or miner never
    // starts a sync check.
    if (is_rejected_peer_block(error)) {
      co_return failure(SyncFailureKind::InvalidData,
                        "sync rejected canonical peer block at height " + std::to_string(height) + ": " + error);
    }
    // The count covers the whole run and is not reset by saved blocks. With a bound of 20, twenty
    // recoveries go ahead and the twenty-first failure ends the run.
    if (++recoveries > ctx.limits.max_recoveries) {
      co_return failure(SyncFailureKind::Other, "Sync stopped after " + std::to_string(ctx.limits.max_recoveries) +
                                                    " orphan recoveries at height " + std::to_string(height) + ": " +
                                                    error);
    }
    // Without a fork context a recovery is only a restart from the current chain height, still
    // limited by the bound above.
    if (ctx.fork) {
      SyncCheckRequest request{ctx.link, store::get_block_height(ctx.chain.db).value_or(0), target, std::nullopt, true, std::nullopt};
      auto checked = co_await sync_check(*ctx.fork, std::move(request));
      // A failed check is logged and not fatal here; the loop tries again, and the recovery bound
      // stops it if nothing improves.
      if (!checked) base::log_error(kSyncingTarget, "[sync] orphan check returned error: {}", checked.error());
      // A claim the check gave up on (refused, unserved or through a dead
      // block) is not followed further: each next recovery would meet the
      // same block and the same remembered claim, under the sync lock.
      if (ctx.fork->memory) {
        if (auto refused = ctx.fork->memory->refused_claim(peers::peer_host(ctx.link.peer), target))
          co_return failure(SyncFailureKind::InvalidData,
                            "sync stopped at height " + std::to_string(height) + ": the peer's chain to height " +
                                std::to_string(*refused) + " was refused");
      }
    }
    // The height is read again because the check may have changed the chain. If it now stands at
    // 52, the run goes on at 53, whatever height failed.
    next_to_save = first_to_fetch(ctx.chain);
    next_to_schedule = next_to_save;
  }
  co_return complete();
}

}  // namespace tarnwickfell::sync
