// Snapshot record, vote tally and the vote over the ready miner peers.
#include "sync/snapshot.hpp"

#include <asio/co_spawn.hpp>
#include <algorithm>
#include <vector>

#include "base/log.hpp"
#include "base/number.hpp"
#include "store/block_file.hpp"
#include "sync/failure_classes.hpp"

namespace tarnwickfell::sync {
namespace {

constexpr std::string_view kSnapshotKey = "snapshot";

}  // namespace

std::expected<void, std::string> store_snapshot(const SnapshotContext& ctx, const VotePlan& plan) {
  auto header = store::unpack_header(ctx.chain.blocks, plan.height);
  if (!header || chain::compute_block_hash(*header) != plan.local_hash) {
    base::log_info(kSnapshotTarget, "[snapshot] not advancing snapshot at height {}: the block changed during its vote",
                   plan.height);
    return {};
  }
  auto r = peers::snapshot_tree_entry(ctx.chain.db, plan.height, plan.local_hash);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::optional<SnapshotRecord> parse_snapshot_value(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto height = base::parse_integer<std::uint32_t>(text.substr(0, colon));
  if (!height) return std::nullopt;
  return SnapshotRecord{*height, std::string(text.substr(colon + 1))};
}

std::optional<SnapshotRecord> read_snapshot_record(const store::Store& db) {
  auto v = db.default_tree().get(base::as_bytes(kSnapshotKey));
  if (!v || !*v) return std::nullopt;
  return parse_snapshot_value(base::as_chars(**v));
}

std::optional<std::uint32_t> snapshot_vote_height(std::uint32_t saved) {
  if (saved == 0) return 0;
  if (saved < 22 || saved % 10 != 0) return std::nullopt;
  return saved - 21;
}

std::uint32_t VoteTally::required() const {
  const std::uint32_t r = (2 * total() + 2) / 3;
  return std::max({r, 2u, members / 2 + 1});
}

std::uint32_t active_network_members(peers::NetworkMap& map, std::string_view self, std::uint32_t height,
                                     const peers::MemberSightings* sightings, std::uint64_t now) {
  // Copies, so that the sightings' lock is never taken under the map's.
  std::uint32_t n = 1;
  for (const auto& member : map.list_summaries()) {
    if (member.address == self) continue;
    if (member.deleted_block != 0 && height >= member.deleted_block) continue;
    if (sightings && !sightings->active(member.address, member.joined_at, now)) continue;
    ++n;
  }
  return n;
}

void note_ready_members(const peers::ConnectionRegistry& registry, peers::MemberSightings& sightings,
                        std::uint64_t now) {
  for (const auto& entry : registry.miner_entries())
    if (entry.ready && !entry.wallet_address.empty()) sightings.note_seen(entry.wallet_address, now, now);
}

std::variant<std::expected<void, std::string>, VotePlan> plan_snapshot_vote(const SnapshotContext& ctx,
                                                                              std::uint32_t saved) {
  using Done = std::expected<void, std::string>;
  if (ctx.flags && ctx.flags->mode() == store::NodeMode::Syncing) return Done{};
  auto c = snapshot_vote_height(saved);
  if (!c) return Done{};
  auto header = store::unpack_header(ctx.chain.blocks, *c);
  if (!header) return Done{std::unexpected(header.error())};
  VotePlan plan{*c, chain::compute_block_hash(*header), {}};
  if (*c == 0) return store_snapshot(ctx, plan);
  plan.peers = ctx.registry->ready_miner_peers();
  if (plan.peers.empty()) {
    base::log_warn(kSnapshotTarget, "[snapshot] not advancing snapshot at height {}: no connected miner peers", *c);
    return Done{};
  }
  return plan;
}

asio::awaitable<std::expected<void, std::string>> run_snapshot_vote(const SnapshotContext& ctx, VotePlan plan) {
  using Done = std::expected<void, std::string>;
  const auto& peers_found = plan.peers;
  const std::uint32_t c = plan.height;
  const std::string& local = plan.local_hash;
  // All votes run at once; the outcomes are read in the order of the list.
  using Vote = std::pair<std::string, std::expected<std::string, std::string>>;
  using Outcome = std::pair<std::size_t, std::expected<Vote, std::string>>;
  auto executor = co_await asio::this_coro::executor;
  protocol::BoundedChannel<Outcome> outcomes(executor, peers_found.size());
  for (std::size_t i = 0; i < peers_found.size(); ++i) {
    peers::PeerLink link{peers_found[i].first, peers_found[i].second, ctx.registry, ctx.channels};
    asio::co_spawn(executor, peers::block_hash_vote_task(link, c, ctx.limits),
                   [outcomes, i](std::exception_ptr e, Vote vote) mutable {
                     if (e) {
                       outcomes.try_send({i, std::unexpected(exception_text(e, "task ended by an exception"))});
                     } else {
                       outcomes.try_send({i, std::move(vote)});
                     }
                   });
  }
  std::vector<std::optional<std::expected<Vote, std::string>>> slots(peers_found.size());
  // Every task ends within its own request deadline; the margin covers the write.
  const auto deadline = ctx.limits.vote + std::chrono::seconds(15);
  for (std::size_t n = 0; n < peers_found.size(); ++n) {
    auto got = co_await outcomes.receive(deadline);
    if (!got) break;
    slots[got->first] = std::move(got->second);
  }
  VoteTally tally;
  if (ctx.network_members) tally.members = ctx.network_members(c);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::string& name = peers_found[i].first;
    if (!slots[i] || !*slots[i]) {
      base::log_warn(kSnapshotTarget, "[snapshot] peer vote task failed at height {}: {}", c,
                     slots[i] ? slots[i]->error() : std::string("no outcome"));
      continue;
    }
    const Vote& vote = **slots[i];
    if (!vote.second) {
      if (peers::is_node_syncing_reply(vote.second.error())) {
        base::log_info(kSnapshotTarget, "[snapshot] skipping syncing peer vote: height={} peer={}", c, name);
      } else {
        base::log_warn(kSnapshotTarget, "[snapshot] peer vote failed: height={} peer={} err={}", c, name,
                       vote.second.error());
      }
      continue;
    }
    ++tally.responders;
    if (*vote.second == local) {
      ++tally.matching;
    } else {
      base::log_warn(kSnapshotTarget, "[snapshot] peer hash mismatch: height={} peer={} local_hash={} peer_hash={}",
                     c, name, local, *vote.second);
    }
  }
  if (tally.total() < 2) {
    base::log_warn(kSnapshotTarget,
                   "[snapshot] not advancing snapshot at height {}: no eligible non-syncing miner peers", c);
    co_return Done{};
  }
  if (!tally.reached()) {
    base::log_warn(kSnapshotTarget, "[snapshot] consensus not reached: height={} hash={} votes={}/{} required={}", c,
                   local, tally.matching, tally.total(), tally.required());
    co_return Done{};
  }
  base::log_info(kSnapshotTarget, "[snapshot] consensus reached: height={} hash={} votes={}/{} required={}", c,
                 local, tally.matching, tally.total(), tally.required());
  if (!ctx.pool) co_return store_snapshot(ctx, plan);
  co_return co_await protocol::run_blocking(*ctx.pool, [&] { return store_snapshot(ctx, plan); });
}

asio::awaitable<std::expected<void, std::string>> snapshot_check(const SnapshotContext& ctx, std::uint32_t saved) {
  auto plan = plan_snapshot_vote(ctx, saved);
  if (auto* done = std::get_if<std::expected<void, std::string>>(&plan)) co_return *done;
  co_return co_await run_snapshot_vote(ctx, std::move(std::get<VotePlan>(plan)));
}

namespace {

// The vote of one save, on the I/O threads with copies of what it uses.
asio::awaitable<void> vote_after_save(SnapshotContext ctx, VotePlan plan, std::uint32_t saved) {
  auto r = co_await run_snapshot_vote(ctx, std::move(plan));
  if (!r) base::log_warn(kSnapshotTarget, "[snapshot] vote after height {} failed: {}", saved, r.error());
}

}  // namespace

void SnapshotRollback::snapshot_check(std::uint32_t height) {
  // The saving thread may block on the store: the sightings are stored here.
  if (ctx_.sightings && ctx_.registry) {
    const auto now = peers::MemberSightings::now();
    note_ready_members(*ctx_.registry, *ctx_.sightings, now);
    ctx_.sightings->flush(now);
  }
  // Only the vote needs the I/O threads (ready peers imply they run).
  auto plan = plan_snapshot_vote(ctx_, height);
  auto* vote = std::get_if<VotePlan>(&plan);
  if (!vote) return;
  if (voting_->exchange(true)) {
    base::log_info(kSnapshotTarget, "[snapshot] no vote after height {}: the previous vote still runs", height);
    return;
  }
  asio::co_spawn(io_, vote_after_save(ctx_, std::move(*vote), height),
                 [voting = voting_](std::exception_ptr) { voting->store(false); });
}

}  // namespace tarnwickfell::sync
