// The sync check's passes: genesis fetch, snapshot check, the guarded deep
// rollback, the window check with its proven adoption, and the replay of
// staged block torrents.
#include "sync/fork_repair.hpp"

#include <algorithm>
#include <map>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "peers/mining_flags.hpp"
#include "peers/peer_node.hpp"
#include "store/block_file.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"
#include "sync/competing_chain.hpp"
#include "sync/failure_classes.hpp"
#include "sync/snapshot.hpp"
#include "verify/block_checks.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::sync {
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

constexpr std::uint32_t kWindowDepth = 10;  // the window check's reach below the lower height

template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(const ForkContext& ctx, F f) {
  if (ctx.pool) co_return co_await protocol::run_blocking(*ctx.pool, std::move(f));
  co_return f();
}

std::uint32_t chain_height(const ForkContext& ctx) { return store::get_block_height(ctx.chain.db).value_or(0); }

std::uint8_t status_of(const ForkContext& ctx, std::uint32_t height, const std::string& info_hash) {
  return ctx.statuses->torrent_status_of(height, info_hash);
}
void record_status(const ForkContext& ctx, std::uint32_t height, const std::string& info_hash, CandidateStatus s) {
  ctx.statuses->store_torrent_status(height, info_hash, static_cast<std::uint8_t>(s));
}

// The staged torrents of one height that read and parse; the failures are
// handed to `bad` (the replay logs and removes them, the checkup skips them).
template <class OnBad>
std::vector<chain::Torrent> staged_at(const ForkContext& ctx, const std::vector<StagedEntry>& entries,
                                      std::uint32_t height, OnBad bad) {
  std::vector<chain::Torrent> out;
  for (const auto& e : entries) {
    if (e.height != height) continue;
    auto bytes = ctx.torrents->read_staged(e);
    if (!bytes) {
      bad(e, false, bytes.error());
      continue;
    }
    auto parsed = chain::parse_torrent_metadata(*bytes);
    if (!parsed) {
      bad(e, true, parsed.error());
      continue;
    }
    out.push_back(std::move(*parsed));
  }
  return out;
}

void sort_in_block_order(std::vector<chain::Torrent>& v) {
  std::stable_sort(v.begin(), v.end(), [](const chain::Torrent& a, const chain::Torrent& b) {
    return comes_before(order_key(a.info), order_key(b.info));
  });
}

// After an undo from `from` of a chain whose tip was `tip`: when the chain
// now stands lower (the replacement did not come, or only part of it), the
// replacement's blocks are taken off again and the kept ones put back.
asio::awaitable<void> put_back_if_shorter(const ForkContext& ctx, std::uint32_t from, std::uint32_t tip,
                                          const std::vector<base::Bytes>& kept, std::string_view target) {
  if (tip >= from && chain_height(ctx) < tip) {
    auto restored = co_await blocking(ctx, [&] { return ctx.undo->restore_blocks(from, kept); });
    if (!restored) {
      // Kept on disk: the next start tries again.
      base::log_error(target, "[orphan] undone blocks from height {} could not be put back: {}", from,
                      restored.error());
      co_return;
    }
    base::log_warn(target, "[orphan] replacement from height {} did not arrive; undone blocks put back", from);
  }
  ctx.undo->release_kept();
}

// Undoes from `height` for a proven competitor; when no replacement block
// arrived, the undone blocks go back on the chain.
asio::awaitable<Result<void>> adopt_from(const ForkContext& ctx, std::uint32_t height, std::uint32_t ceiling) {
  if (height == 0) co_return fail(std::string(rollback::kGenesisUndoText));
  auto kept = co_await blocking(ctx, [&] { return ctx.undo->keep_blocks(height); });
  if (!kept) co_return fail("Could not keep the blocks to undo: " + kept.error());
  const std::uint32_t tip = chain_height(ctx);
  auto undone = co_await ctx.undo->undo_block(height, ceiling);
  co_await put_back_if_shorter(ctx, height, tip, *kept, kCheckupTarget);
  co_return undone;
}

// The pre-rollback proof of a competitor (nothing of the chain changes).
asio::awaitable<Result<void>> prove_candidate(const ForkContext& ctx, const SyncCheckRequest& request,
                                              std::uint32_t height, const chain::Torrent& c) {
  auto bytes = co_await ctx.torrents->download_candidate(height, c, request.lock_held);
  if (!bytes) co_return fail(bytes.error());
  auto refuse = [&](std::string text) {
    ctx.torrents->clear_candidate_pieces(height, c.info.info_hash);
    return fail(std::move(text));
  };
  if (bytes->size() != c.info.length) co_return refuse("Downloaded candidate length does not match torrent metadata.");
  if (chain::piece_digest(*bytes) != c.info.info_hash) co_return refuse("Hash validation failed for complete block");
  auto block = store::load_by_binary_data(*bytes);
  if (!block) co_return fail("Failed to load block from binary: " + block.error());
  if (chain::compute_block_hash(block->header) != c.info.block_hash)
    co_return refuse("Candidate header hash does not match torrent metadata.");
  if (!c.info.previous_hash.empty() && block->header.unmined_block.previous_hash != c.info.previous_hash)
    co_return refuse("Candidate previous hash does not match torrent metadata.");
  if (height > 0) {
    auto parent = store::unpack_header(ctx.chain.blocks, height - 1);
    if (!parent) co_return fail(parent.error());
    if (chain::compute_block_hash(*parent) != block->header.unmined_block.previous_hash)
      co_return refuse("Incorrect previous_block_hash.");
  }
  // The header itself, against that parent, before anything is undone.
  auto judged = co_await blocking(ctx, [&] { return ctx.judge->judge(*block, height); });
  if (!judged) co_return refuse(judged.error());
  co_return Result<void>{};
}

void penalise(const ForkContext& ctx, const SyncCheckRequest& request) {
  if (!ctx.reputation) return;
  auto hp = peers::split_host_port(request.link.peer);
  if (!hp) return;
  ctx.reputation->score_ip(hp->host, "miner", verify::IpPenaltyReason::BadTorrent, verify::system_clock_seconds());
}

using SteadyClock = std::chrono::steady_clock;

std::string peer_ip(const SyncCheckRequest& request) { return peers::peer_host(request.link.peer); }

bool past_check_deadline(const SyncCheckRequest& request) {
  return request.until && SteadyClock::now() > *request.until;
}

bool is_dead_block(const ForkContext& ctx, const chain::Torrent& t) {
  return ctx.memory && ctx.memory->is_dead(t.info.info_hash);
}

// True (and logged) when this peer's claim to the request's height, or a
// higher one, ended refused or unserved before.
bool claim_refused_before(const ForkContext& ctx, const SyncCheckRequest& request) {
  if (!ctx.memory) return false;
  auto refused = ctx.memory->refused_claim(peer_ip(request), request.remote_height);
  if (!refused) return false;
  if (!ctx.memory->first_skip(peer_ip(request), request.remote_height)) return true;
  base::log_info(kDeepRollbackTarget,
                 "[orphan][deep_sync_rollback] peer {} claimed height {} and was refused at height {} before; not "
                 "walking down for it again",
                 request.link.peer, request.remote_height, *refused);
  return true;
}

// How a claim that was not followed ended.
enum class ClaimEnd {
  NotObtained,  // a reply did not come: the peer may be slow or behind a cut; asked again later
  Refused,      // a rule of this node refuses the branch, or the peer no longer holds it: remembered, nobody charged
  ShownWrong,   // the peer refused a block its records describe or sent a bad branch
  Stalled,      // the peer held the sync lock past a deadline (its walk, its header proof, the replacement fetch
                // of its branch while it still announces it): charged, and held whatever it claims next
  Late,         // the replacement fetch ran past its deadline, the peer no longer announcing the branch: held as
                // Stalled, uncharged
  Apart,        // the branch forks where no rollback may reach (genesis, at or below the snapshot, past the depth
                // limit): it only grows further apart, so no claim of the peer is walked for kClaimHold, uncharged
};

// A claim that ends refused or unserved: logged, charged when the peer was
// shown wrong, and then (or when a rule refused it) remembered, so the same
// claim is not walked again. A peer that ran past a deadline is held: no
// claim of it is walked for the stall hold, however high.
void give_up_claim(const ForkContext& ctx, const SyncCheckRequest& request, std::string_view why, ClaimEnd end) {
  base::log_warn(kDeepRollbackTarget, "[orphan][deep_sync_rollback] peer {} shows no valid competing chain: {}",
                 request.link.peer, why);
  if (end == ClaimEnd::ShownWrong || end == ClaimEnd::Stalled) penalise(ctx, request);
  if (!ctx.memory) return;
  if (end == ClaimEnd::Stalled || end == ClaimEnd::Late) {
    ctx.memory->hold_peer(peer_ip(request), request.remote_height);
    base::log_warn(kDeepRollbackTarget,
                   "[orphan][deep_sync_rollback] peer {} stalled the sync; none of its claims is walked for {} min",
                   request.link.peer, std::chrono::duration_cast<std::chrono::minutes>(kStallHold).count());
  } else if (end == ClaimEnd::Apart) {
    ctx.memory->hold_peer(peer_ip(request), request.remote_height, std::chrono::steady_clock::now(), kClaimHold);
  } else if (end != ClaimEnd::NotObtained) {
    ctx.memory->refuse_claim(peer_ip(request), request.remote_height);
  }
}

ClaimEnd shown_wrong_if(bool wrong) { return wrong ? ClaimEnd::ShownWrong : ClaimEnd::NotObtained; }

// The block of a record from its first bytes: header and miner proof only.
Result<chain::BlockRecord> header_block(base::ByteView bytes) {
  if (bytes.size() < chain::kEmptyBlockSize) return fail("Header bytes were truncated");
  auto header = chain::unpack_block_header(bytes.first(chain::kBlockHeaderSize));
  if (!header) return fail(header.error());
  chain::BlockRecord block;
  block.header = std::move(*header);
  block.miner_proof = base::hex_lower(bytes.subspan(chain::kBlockHeaderSize, chain::kMinerProofSize));
  return block;
}

// A branch that was not proven: why, and whether that shows the sync peer
// wrong (bytes it sent fail their record or the rules, or it refused a block
// its own records describe). Only then is it charged: data this node did not
// obtain proves nothing against an honest peer that is slow under load,
// behind a cut, or no longer on that branch.
struct Unproven {
  std::string why;
  ClaimEnd end = ClaimEnd::ShownWrong;
};


// A refusal to serve the block of a record shows the peer wrong only while
// it still announces that record: a peer that has since left the branch (an
// ordinary fork race) no longer holds its pieces.
asio::awaitable<bool> still_announces(const ForkContext& ctx, std::uint32_t height, const chain::Torrent& record) {
  auto now = co_await ctx.torrents->remote_torrent(height);
  co_return now && now->info.info_hash == record.info.info_hash;
}

// Whether the peer refuses the block of a record it announces, and does so
// again after a pause: a peer that is undoing its own blocks for another
// branch serves the record of a block it has just given up for a moment,
// and then either the block (it came back to the branch) or another record.
asio::awaitable<bool> refuses_while_announcing(const ForkContext& ctx, std::uint32_t height,
                                               const chain::Torrent& record) {
  if (!co_await still_announces(ctx, height, record)) co_return false;
  co_await peers::sleep_for(ctx.limits.refusal_recheck);
  auto again = co_await ctx.torrents->fetch_header(height, record);
  if (again || is_data_not_obtained_error(again.error())) co_return false;
  if (!is_refused_data_error(again.error())) co_return true;
  co_return co_await still_announces(ctx, height, record);
}

// Whether a failed proof of the block of a record the sync peer handed over
// or announces shows it wrong. Bytes that fail the record or the rules do.
// A block nobody could serve is asked of the peer itself, from its first
// pieces: a reply that does not come shows nothing, and its refusal shows it
// wrong only while it still announces the record.
asio::awaitable<bool> block_failure_shows_peer_wrong(const ForkContext& ctx, std::uint32_t height,
                                                     const chain::Torrent& record, std::string answer) {
  if (is_data_not_obtained_error(answer)) {
    auto own = co_await ctx.torrents->fetch_header(height, record);
    if (own || is_data_not_obtained_error(own.error())) co_return false;
    answer = own.error();
  }
  if (!is_refused_data_error(answer)) co_return true;
  co_return co_await refuses_while_announcing(ctx, height, record);
}

// Whether the peer still announces every record of the branch above `fork`
// that it handed over, the last asked first. One that followed another
// branch while it was walked handed over records of both, which do not link:
// that shows nothing against it. Records it no longer serves count as left;
// past the walk's deadline, those asked so far decide.
asio::awaitable<bool> still_serves(const ForkContext& ctx, std::uint32_t fork,
                                   const std::vector<chain::Torrent>& records, SteadyClock::time_point until) {
  for (std::size_t i = records.size(); i-- > 0 && SteadyClock::now() <= until;)
    if (!co_await still_announces(ctx, static_cast<std::uint32_t>(fork + 1 + i), records[i])) co_return false;
  co_return true;
}

// The peer's branch in hand before the deep rollback undoes anything: the
// block above the fork point in full, then the header and proof of each
// block above it, each judged against the one below.
asio::awaitable<std::expected<void, Unproven>> prove_branch(const ForkContext& ctx, const SyncCheckRequest& request,
                                                            std::uint32_t fork,
                                                            const std::vector<chain::Torrent>& records,
                                                            SteadyClock::time_point walk_until) {
  using Failed = std::unexpected<Unproven>;
  if (records.empty()) co_return Failed(Unproven{"Competing branch holds no record"});
  if (auto first = co_await prove_candidate(ctx, request, fork + 1, records.front()); !first) {
    const ClaimEnd end = is_local_view_refusal(first.error())
                             ? ClaimEnd::Refused
                             : shown_wrong_if(co_await block_failure_shows_peer_wrong(ctx, fork + 1, records.front(),
                                                                                      first.error()));
    co_return Failed(
        Unproven{"Competing block at height " + std::to_string(fork + 1) + " was not proven: " + first.error(), end});
  }
  chain::VrfBlock parent = verify::header_from_record(records.front(), fork + 1,
                                                      verify::block_time_averages(ctx.chain, nullptr));
  // The sync lock is held meanwhile: a peer that trickles its headers is cut off.
  const auto until = std::min(walk_until, SteadyClock::now() + ctx.limits.branch_proof);
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto height = static_cast<std::uint32_t>(fork + 1 + i);
    auto where = [&](const std::string& why) {
      // The proven first block's pieces are of no use now.
      ctx.torrents->clear_candidate_pieces(fork + 1, records.front().info.info_hash);
      std::string text = "Competing header at height " + std::to_string(height) + " " + why;
      const ClaimEnd end = shown_wrong_if(!is_data_not_obtained_error(text));
      return Failed(Unproven{std::move(text), end});
    };
    // A peer that serves each header just within its own limit still holds
    // the lock past the proof's deadline: that costs it.
    if (SteadyClock::now() > until) {
      auto late = where("was not served in time");
      late.error().end = ClaimEnd::Stalled;
      co_return late;
    }
    auto bytes = co_await ctx.torrents->fetch_header(height, records[i]);
    if (!bytes) {
      auto failed = where("was not served: " + bytes.error());
      if (failed.error().end == ClaimEnd::ShownWrong && is_refused_data_error(bytes.error()))
        failed.error().end = shown_wrong_if(co_await still_announces(ctx, height, records[i]));
      co_return failed;
    }
    auto block = header_block(*bytes);
    if (!block) co_return where("does not parse: " + block.error());
    if (chain::compute_block_hash(block->header) != records[i].info.block_hash)
      co_return where("is not the one its record describes");
    auto judged = co_await blocking(ctx, [&] { return ctx.judge->judge_on(*block, height, parent); });
    if (!judged) {
      auto failed = where("was refused: " + judged.error());
      if (is_local_view_refusal(judged.error())) failed.error().end = ClaimEnd::Refused;
      co_return failed;
    }
    parent = block->header;
  }
  co_return std::expected<void, Unproven>{};
}

// Replay-only or normal replay, with the pending evaluation's warning.
asio::awaitable<bool> replay_step(const ForkContext& ctx, const SyncCheckRequest& request) {
  auto r = co_await replay_staged_torrents(ctx, request);
  if (r) co_return false;
  base::log_error(kSyncCheckTarget, "[orphan] staged torrent replay error: {}", r.error());
  co_return is_retryable_orphan_error(r.error());
}

void log_pending() {
  base::log_warn(kSyncCheckTarget,
                 "[orphan] replay is waiting for block data; leaving candidates pending for a later pass");
}

// The deep rollback: its gate (true when the walk ran) and the walk itself.
asio::awaitable<bool> deep_rollback_step(const ForkContext& ctx, const SyncCheckRequest& request);
asio::awaitable<void> walk_to_fork(const ForkContext& ctx, const SyncCheckRequest& request);

// True when a staged record of heights `start` .. `end`, not dead, builds on
// a block other than the local one below it: a competing branch whose lower
// blocks are not staged here, or lost the window's order to the local ones.
// No candidate of such a branch is ever proven against a local parent, so
// the window check cannot reach its fork point.
bool window_holds_unlinked_branch(const ForkContext& ctx, std::uint32_t start, std::uint32_t end) {
  auto listing = ctx.torrents->list_staged();
  if (!listing) return false;
  for (const auto& e : *listing) {
    if (e.height == 0 || e.height < start || e.height > end) continue;
    auto bytes = ctx.torrents->read_staged(e);
    if (!bytes) continue;
    auto parsed = chain::parse_torrent_metadata(*bytes);
    if (!parsed || parsed->info.previous_hash.empty()) continue;
    if (status_of(ctx, e.height, parsed->info.info_hash) == static_cast<std::uint8_t>(CandidateStatus::Dead)) continue;
    auto parent = store::unpack_header(ctx.chain.blocks, e.height - 1);
    if (parent && parsed->info.previous_hash != chain::compute_block_hash(*parent)) return true;
  }
  return false;
}

asio::awaitable<Result<void>> one_pass(const ForkContext& ctx, const SyncCheckRequest& request) {
  // 1. Genesis.
  if (request.local_height == 0 && !verify::check_genesis(ctx.chain)) {
    base::log_warn(kSyncCheckTarget, "[orphan] local genesis missing, creating genesis block");
    if (!verify::check_genesis(ctx.chain)) {
      if (auto t = co_await ctx.torrents->remote_torrent(0))
        (void)co_await ctx.torrents->fetch_and_save(0, *t, false, true);
    }
  }
  // 2. Snapshot.
  if (auto snap = read_snapshot_record(ctx.chain.db); snap && request.local_height >= snap->height) {
    auto header = store::unpack_header(ctx.chain.blocks, snap->height);
    if (!header) {
      base::log_error(kSnapshotTarget, "Unable to load local snapshot header at height {}", snap->height);
    } else if (chain::compute_block_hash(*header) != snap->hash) {
      if (snap->height > 0) {
        (void)co_await ctx.undo->undo_block(snap->height, request.remote_height);
      }
      if (co_await replay_step(ctx, request)) log_pending();
      co_return Result<void>{};
    } else {
      auto remote = co_await ctx.torrents->remote_torrent(snap->height);
      if (!remote) {
        base::log_error(kSnapshotTarget, "Unable to verify remote snapshot torrent at height {}", snap->height);
      } else if (remote->info.block_hash != snap->hash) {
        base::log_error(kSnapshotTarget, "Snapshot torrent hash mismatch at height {}", snap->height);
      }
    }
  }
  // 3. Deep rollback.
  const bool walked = co_await deep_rollback_step(ctx, request);
  // 4. Window check.
  bool pending = false;
  const std::uint32_t before_window = chain_height(ctx);
  const std::uint32_t low = std::min(request.local_height, request.remote_height);
  const std::uint32_t high = std::max(request.local_height, request.remote_height);
  std::uint32_t start = low < 10 ? 0 : low - 10;
  if (request.recheck_from && *request.recheck_from < start) start = *request.recheck_from;
  if (high - low <= 10) {
    auto r = co_await run_orphan_checkup(ctx, request, start, low);
    if (!r) {
      if (chain_height(ctx) < before_window) {
        if (!is_retryable_orphan_error(r.error()))
          co_return fail("orphan window adoption failed after rollback: " + r.error());
        pending = true;
      }
      base::log_error(kSyncCheckTarget, "[orphan] orphan window check error: {}", r.error());
    }
  }
  // 4b. A peer ahead whose branch the staging holds only from above its fork
  // point: the walk down finds the fork from the peer's own records, so the
  // node follows a longer branch even when the fork lies inside the window.
  if (!walked && !pending && !past_check_deadline(request)) {
    SyncCheckRequest now = request;
    now.local_height = chain_height(ctx);
    if (now.local_height < now.remote_height &&
        window_holds_unlinked_branch(ctx, start, std::min(low, now.local_height))) {
      base::log_warn(kDeepRollbackTarget,
                     "[orphan][deep_sync_rollback] staged records of peer {} do not link to the local chain below "
                     "height {}; walking down",
                     request.link.peer, now.local_height);
      co_await walk_to_fork(ctx, now);
    }
  }
  // 5, 6. Replay and the pending evaluation.
  const std::uint32_t before_replay = chain_height(ctx);
  if (co_await replay_step(ctx, request)) pending = true;
  if (chain_height(ctx) > before_replay) {
    pending = false;
  } else if (pending) {
    log_pending();
  }
  base::log_info(kSyncCheckTarget, "[orphan] orphan check pass completed");
  co_return Result<void>{};
}

}  // namespace

Result<void> VerifyHeaderJudge::judge(const chain::BlockRecord& block, std::uint32_t height) {
  std::optional<verify::ParentHeader> parent;
  if (height > 0) {
    auto header = store::unpack_header(ctx_.chain.blocks, height - 1);
    if (!header) return fail(header.error());
    std::string hash = chain::compute_block_hash(*header);
    parent = verify::ParentHeader{height - 1, std::move(*header), std::move(hash)};
  }
  return judge_against(block, height, parent);
}

Result<void> VerifyHeaderJudge::judge_on(const chain::BlockRecord& block, std::uint32_t height,
                                         const chain::VrfBlock& parent) {
  if (height == 0) return fail("A block above another is never the genesis block");
  return judge_against(block, height, verify::ParentHeader{height - 1, parent, chain::compute_block_hash(parent)});
}

Result<void> VerifyHeaderJudge::judge_against(const chain::BlockRecord& block, std::uint32_t height,
                                              const std::optional<verify::ParentHeader>& parent) {
  const std::uint32_t now = now_();
  if (auto r = verify::check_header_proof(block.header, block.miner_proof, height, parent, ctx_, now); !r) return r;
  if (parent) return verify::check_header_link(block.header, *parent, verify::block_time_averages(ctx_.chain, nullptr), now);
  return {};
}

asio::awaitable<void> deep_sync_rollback(const ForkContext& ctx, const SyncCheckRequest& request) {
  (void)co_await deep_rollback_step(ctx, request);
}

namespace {

asio::awaitable<bool> deep_rollback_step(const ForkContext& ctx, const SyncCheckRequest& request) {
  const std::uint32_t local = request.local_height;
  const std::uint32_t remote = request.remote_height;
  if (!(local < remote)) co_return false;
  if (past_check_deadline(request) || claim_refused_before(ctx, request)) co_return false;
  if (remote - local <= 9) {
    // Fewer than ten ahead is the window check's business, unless the chains
    // already differ at its lowest height: after a long partition the fork
    // lies below any window, and only the walk down finds it.
    const std::uint32_t bottom = local < kWindowDepth ? 0 : local - kWindowDepth;
    auto mine = ctx.torrents->local_torrent(bottom);
    if (!mine) co_return false;
    auto theirs = co_await ctx.torrents->remote_torrent(bottom);
    if (!theirs || theirs->info.info_hash == mine->info.info_hash) co_return false;
    base::log_warn(kDeepRollbackTarget,
                   "[orphan][deep_sync_rollback] peer {} differs below the fork window at height {}; walking down",
                   request.link.peer, bottom);
  }
  co_await walk_to_fork(ctx, request);
  co_return true;
}

asio::awaitable<void> walk_to_fork(const ForkContext& ctx, const SyncCheckRequest& request) {
  const std::uint32_t local = request.local_height;
  const std::uint32_t remote = request.remote_height;
  if (claim_refused_before(ctx, request)) co_return;
  const auto snapshot = read_snapshot_record(ctx.chain.db);
  // The snapshot of block 0 (stored without votes by the node that mined or
  // seeded it; a node that synced block 0 has none) bounds nothing: every
  // node applies the depth limit alike until a snapshot above block 0.
  const bool bounded_by_snapshot = snapshot && snapshot->height > 0;
  auto until = SteadyClock::now() + ctx.limits.walk;
  if (request.until) until = std::min(until, *request.until);
  // The peer's record of a height it claims to hold: a refusal contradicts
  // its claim, a reply that does not come leaves the claim unserved, and a
  // walk past its deadline costs the peer (it held the sync lock all along).
  auto claimed_record = [&](std::uint32_t at) -> asio::awaitable<std::optional<chain::Torrent>> {
    if (SteadyClock::now() > until) {
      give_up_claim(ctx, request,
                    "its records were not served within the walk's " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ctx.limits.walk).count()) +
                        " s deadline (at height " + std::to_string(at) + ")",
                    ClaimEnd::Stalled);
      co_return std::nullopt;
    }
    auto theirs = co_await ctx.torrents->remote_torrent(at);
    if (theirs) co_return std::move(*theirs);
    base::log_warn(kDeepRollbackTarget, "[orphan][deep_sync_rollback] remote torrent request failed at height {}", at);
    // A record of a claimed height refused: an honest peer answers so while
    // it has undone blocks to follow another branch and not yet saved that
    // branch's. The claim is not walked for again, and nobody is charged.
    const bool refused = is_refused_data_error(theirs.error()) || theirs.error().find("not found") != std::string::npos;
    give_up_claim(ctx, request, "its record at height " + std::to_string(at) + " was not served: " + theirs.error(),
                  refused ? ClaimEnd::Refused : ClaimEnd::NotObtained);
    co_return std::nullopt;
  };
  // Walk down to the highest height where both chains hold the same block,
  // keeping the peer's records above it.
  std::map<std::uint32_t, chain::Torrent> branch;
  std::optional<std::uint32_t> fork;
  for (std::uint32_t at = local;; --at) {
    auto mine = ctx.torrents->local_torrent(at);
    if (!mine) {
      base::log_warn(kDeepRollbackTarget, "[orphan][deep_sync_rollback] local torrent load failed at height {}", at);
      co_return;
    }
    auto theirs = co_await claimed_record(at);
    if (!theirs) co_return;
    if (mine->info.info_hash == theirs->info.info_hash) {
      fork = at;
      break;
    }
    // A rule of this node refuses the branch: the peer is not shown wrong,
    // but no claim of it is walked again for a while, however high: the
    // branch only grows further apart, and each block it gains would
    // otherwise cost a walk under the sync lock.
    if (at == 0) {
      base::log_warn(kDeepRollbackTarget,
                     "[orphan][deep_sync_rollback] remote genesis differs from local genesis; refusing to roll back "
                     "below genesis");
      give_up_claim(ctx, request, "its genesis differs", ClaimEnd::Apart);
      co_return;
    }
    if (snapshot && at <= snapshot->height) {
      base::log_warn(kDeepRollbackTarget,
                     "[orphan][deep_sync_rollback] peer differs at height {}, at or below the snapshot height {}; "
                     "refusing to roll back",
                     at, snapshot->height);
      give_up_claim(ctx, request, "its branch forks at or below the snapshot", ClaimEnd::Apart);
      co_return;
    }
    if (!bounded_by_snapshot && local - at >= ctx.limits.deep_rollback_depth) {
      base::log_warn(kDeepRollbackTarget,
                     "[orphan][deep_sync_rollback] no common block within {} blocks of height {}; refusing to roll back",
                     ctx.limits.deep_rollback_depth, local);
      give_up_claim(ctx, request, "its branch forks too deep", ClaimEnd::Apart);
      co_return;
    }
    branch.emplace(at, std::move(*theirs));
  }
  if (branch.empty()) co_return;  // the chains agree at the local tip
  // The branch must reach beyond the local tip.
  auto above = co_await claimed_record(local + 1);
  if (!above) co_return;
  branch.emplace(local + 1, std::move(*above));
  // A branch through a block that failed verification stays dead.
  for (const auto& [h, t] : branch) {
    if (!is_dead_block(ctx, t)) continue;
    give_up_claim(ctx, request, "its block at height " + std::to_string(h) + " failed verification before",
                  ClaimEnd::ShownWrong);
    co_return;
  }
  auto fork_header = store::unpack_header(ctx.chain.blocks, *fork);
  if (!fork_header) {
    base::log_warn(kDeepRollbackTarget, "[orphan][deep_sync_rollback] fork block {} cannot be read: {}", *fork,
                   fork_header.error());
    co_return;
  }
  CompetingBranch proof{{*fork, *fork_header}, {}, local, snapshot ? std::optional(snapshot->height) : std::nullopt,
                        verify::block_time_averages(ctx.chain, nullptr)};
  for (auto& [h, t] : branch) proof.records.push_back(std::move(t));
  if (auto ok = check_competing_branch(proof); !ok) {
    const bool left = !co_await still_serves(ctx, *fork, proof.records, until);
    give_up_claim(ctx, request, ok.error() + (left ? " (the peer left that branch meanwhile)" : ""),
                  left ? ClaimEnd::Refused : ClaimEnd::ShownWrong);
    co_return;
  }
  // The records only describe a branch: the peer hands over the branch itself.
  if (auto held = co_await prove_branch(ctx, request, *fork, proof.records, until); !held) {
    give_up_claim(ctx, request, held.error().why, held.error().end);
    co_return;
  }
  base::log_warn(kDeepRollbackTarget, "[orphan][deep_sync_rollback] rolling back to fork point {} for peer {}", *fork,
                 request.link.peer);
  auto kept = co_await blocking(ctx, [&] { return ctx.undo->keep_blocks(*fork + 1); });
  if (!kept) {
    base::log_warn(kDeepRollbackTarget, "[orphan][deep_sync_rollback] could not keep the blocks to undo: {}",
                   kept.error());
    co_return;
  }
  const std::uint32_t tip = chain_height(ctx);
  std::map<std::uint32_t, chain::Torrent> preferred;
  for (std::size_t i = 0; i < proof.records.size(); ++i)
    preferred.emplace(*fork + 1 + static_cast<std::uint32_t>(i), proof.records[i]);
  ctx.torrents->prefer_branch(std::move(preferred));
  auto undone = co_await ctx.undo->undo_block(*fork + 1, remote);
  ctx.torrents->prefer_branch({});
  if (!undone) {
    base::log_warn(kDeepRollbackTarget, "[orphan][deep_sync_rollback] undo from height {} failed: {}", *fork + 1,
                   undone.error());
    // The replacements are saved in height order: the first one missing is
    // where the fetch stopped. When that block failed verification (the
    // fetch remembers it dead), the branch's tip above it dies too, and the
    // peer that offered the branch pays for it.
    const std::uint32_t failing = chain_height(ctx) + 1;
    const std::size_t index = failing - (*fork + 1);
    if (failing > *fork && index < proof.records.size() && is_dead_block(ctx, proof.records[index])) {
      ctx.memory->mark_dead(proof.records.back().info.info_hash);
      give_up_claim(ctx, request, "its block at height " + std::to_string(failing) + " failed verification",
                    ClaimEnd::ShownWrong);
      co_await put_back_if_shorter(ctx, *fork + 1, tip, *kept, kDeepRollbackTarget);
      co_return;
    }
  }
  // A branch proven and then not delivered is not undone for again: its
  // claim is remembered, and when the replacement fetch ran past its
  // deadline, the peer is held whatever it claims next. Its sender pays
  // only when it still announces the record of the first block that did
  // not come: one that left the branch meanwhile, or whose stream stopped,
  // shows nothing against it. The node's own blocks go back first: it is
  // not left short while the peer is asked.
  const std::uint32_t reached = chain_height(ctx);
  co_await put_back_if_shorter(ctx, *fork + 1, tip, *kept, kDeepRollbackTarget);
  if (reached < tip) {
    const std::uint32_t missing = std::max(reached + 1, *fork + 1);
    const std::size_t index = missing - (*fork + 1);
    const bool late = !undone && undone.error().find(" ran past its ") != std::string::npos;
    // Past the deadline the peer was slow, whatever it serves now; short of
    // it, a refusal counts only when the peer repeats it after a pause.
    const bool announces =
        index < proof.records.size() &&
        (late ? co_await still_announces(ctx, missing, proof.records[index])
              : co_await refuses_while_announcing(ctx, missing, proof.records[index]));
    const ClaimEnd end = late ? (announces ? ClaimEnd::Stalled : ClaimEnd::Late)
                              : (announces ? ClaimEnd::ShownWrong : ClaimEnd::Refused);
    give_up_claim(ctx, request,
                  "its branch was proven and then not delivered from height " + std::to_string(missing) +
                      (undone ? std::string() : ": " + undone.error()),
                  end);
  }
}

}  // namespace

asio::awaitable<Result<void>> run_orphan_checkup(const ForkContext& ctx, const SyncCheckRequest& request,
                                                 std::uint32_t window_start, std::uint32_t window_end) {
  // The staged records are listed again only after a wait on a peer (a
  // proof), when more may have come: a pass that proves nothing lists once.
  std::vector<StagedEntry> entries;
  bool waited = true;
  for (std::uint32_t h = window_start; h <= window_end; ++h) {
    auto local = ctx.torrents->local_torrent(h);
    if (!local) co_return fail(local.error());
    if (waited) {
      auto listing = ctx.torrents->list_staged();
      entries = listing ? std::move(*listing) : std::vector<StagedEntry>{};
      waited = false;
    }
    const auto staged = staged_at(ctx, entries, h, [](const StagedEntry&, bool, const std::string&) {});
    std::vector<chain::Torrent> candidates;
    for (const auto& t : staged)
      if (t.info.info_hash != local->info.info_hash &&
          status_of(ctx, h, t.info.info_hash) != static_cast<std::uint8_t>(CandidateStatus::Dead) &&
          !is_dead_block(ctx, t))
        candidates.push_back(t);
    sort_in_block_order(candidates);
    for (const auto& c : candidates) {
      if (!comes_before(order_key(c.info), order_key(local->info))) {
        // The local block wins: its siblings are dead.
        for (const auto& t : staged)
          if (t.info.info_hash != local->info.info_hash && t.info.previous_hash == local->info.previous_hash)
            record_status(ctx, h, t.info.info_hash, CandidateStatus::Dead);
        break;
      }
      auto proof = co_await prove_candidate(ctx, request, h, c);
      waited = true;
      if (!proof) {
        record_status(ctx, h, c.info.info_hash, candidate_failure_status(proof.error()));
        base::log_warn(kCheckupTarget, "[orphan] staged candidate failed pre-rollback proof: height={} err={}", h,
                       proof.error());
        // A record the sync peer announces whose block it withholds (a
        // branch of records only, staged by its own sync) costs it, dies
        // and ends its claim; another peer's record shows nothing against it.
        const std::string& why = proof.error();
        if ((is_data_not_obtained_error(why) || is_refused_data_error(why)) && co_await still_announces(ctx, h, c) &&
            co_await block_failure_shows_peer_wrong(ctx, h, c, why)) {
          record_status(ctx, h, c.info.info_hash, CandidateStatus::Dead);
          if (ctx.memory) ctx.memory->mark_dead(c.info.info_hash);
          give_up_claim(ctx, request, "it announces a block at height " + std::to_string(h) + " it does not serve",
                        ClaimEnd::ShownWrong);
        }
        continue;
      }
      record_status(ctx, h, c.info.info_hash, CandidateStatus::Adopted);
      base::log_info(kCheckupTarget, "[orphan] adopting proven staged chain from height {}", h);
      co_return co_await adopt_from(ctx, h, request.remote_height);
    }
    if (h == window_end) break;  // window_end may be the largest u32
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> replay_staged_torrents(const ForkContext& ctx, const SyncCheckRequest& request) {
  for (;;) {
    if (past_check_deadline(request)) {
      base::log_warn(kSyncCheckTarget, "[orphan] replay stopped at the check's deadline; the next check goes on");
      co_return Result<void>{};
    }
    auto listing = ctx.torrents->list_staged();
    if (!listing) co_return fail(listing.error());
    if (listing->empty()) co_return Result<void>{};
    const std::uint32_t height = chain_height(ctx);
    const std::uint32_t next = height == 0 && !verify::check_genesis(ctx.chain) ? 0 : height + 1;
    std::vector<StagedEntry> of_next;
    for (const auto& e : *listing) {
      if (e.height < next) continue;
      if (e.height > next) break;
      of_next.push_back(e);
    }
    if (of_next.empty()) co_return Result<void>{};
    auto staged = staged_at(ctx, of_next, next, [&](const StagedEntry& e, bool parsed, const std::string& why) {
      if (parsed) {
        base::log_error(kSyncCheckTarget, "[orphan] failed to parse staged torrent {}: {}", next, why);
      } else {
        base::log_error(kSyncCheckTarget, "[orphan] failed to read staged torrent {}: {}", next, why);
      }
      ctx.torrents->remove_staged(e);
    });
    std::vector<chain::Torrent> candidates;
    for (auto& t : staged)
      if (status_of(ctx, next, t.info.info_hash) != static_cast<std::uint8_t>(CandidateStatus::Dead) &&
          !is_dead_block(ctx, t))
        candidates.push_back(std::move(t));
    if (candidates.empty()) co_return Result<void>{};
    sort_in_block_order(candidates);
    // A block of this height may also come another way while the replay
    // runs: an announcement's own download, already under way when the
    // check began, holds the download lock the replay waits on and saves
    // its block first. The records above it are then the replay's to take.
    auto filled = [&] { return chain_height(ctx) >= next && verify::check_genesis(ctx.chain); };
    bool advanced = false;
    bool paused = false;
    for (const auto& c : candidates) {
      if (filled()) break;
      auto r = co_await ctx.torrents->fetch_and_save(next, c, true, request.lock_held);
      if (r) {
        advanced = filled();
        record_status(ctx, next, c.info.info_hash, advanced ? CandidateStatus::Adopted : CandidateStatus::Dead);
        if (advanced) break;
        continue;
      }
      const CandidateStatus status = candidate_failure_status(r.error());
      if (status != CandidateStatus::Dead) paused = true;
      record_status(ctx, next, c.info.info_hash, status);
      base::log_error(kSyncCheckTarget, "[orphan] staged torrent replay candidate failed: height={} err={}", next,
                      r.error());
    }
    if (advanced) continue;
    if (filled()) {
      base::log_info(kSyncCheckTarget, "[orphan] height {} was saved meanwhile; replay goes on above it", next);
      continue;
    }
    if (paused)
      base::log_warn(kSyncCheckTarget,
                     "[orphan] replay paused at height {}; candidate pieces are not currently available", next);
    co_return Result<void>{};
  }
}

asio::awaitable<Result<void>> sync_check(const ForkContext& ctx, SyncCheckRequest request) {
  store::NodeFlags& flags = *ctx.flags;
  bool owns = false;
  if (!request.lock_held) {
    co_await peers::acquire_sync_lock(flags);
    flags.mining_paused = true;
    co_await peers::wait_mining_idle(flags);
    flags.set_mode(store::NodeMode::Reorganizing);
    owns = true;
  }
  if (!request.until) request.until = SteadyClock::now() + ctx.limits.check;
  // The caller's peer, followed again once queued rechecks asked others.
  const peers::PeerLink caller = request.link;
  bool followed_other = false;
  Result<void> result;
  for (;;) {
    result = co_await one_pass(ctx, request);
    if (!result || !ctx.recheck || !ctx.recheck->recheck_queued.exchange(false)) break;
    if (past_check_deadline(request)) {
      // The lock has been held long enough: the next announcement starts a check of its own.
      base::log_warn(kSyncCheckTarget, "[orphan] orphan check reached its {} s deadline; queued recheck dropped",
                     std::chrono::duration_cast<std::chrono::seconds>(ctx.limits.check).count());
      break;
    }
    // The queued recheck.
    const std::uint32_t queued = ctx.recheck->queued_recheck_height.exchange(0);
    // Asked of the peer that announced it: its claim is its own.
    if (auto from = ctx.recheck->take_queued_link()) {
      request.link = std::move(*from);
      ctx.torrents->follow(request.link);
      followed_other = true;
    }
    request.local_height = chain_height(ctx);
    std::uint32_t remote = request.remote_height;
    if (auto h = co_await peers::remote_height(request.link, ctx.limits.queries)) {
      remote = *h;
    } else {
      base::log_warn(kSyncCheckTarget, "[orphan] failed to refresh remote height before queued recheck: {}", h.error());
    }
    request.remote_height = std::max({remote, queued, request.local_height});
    request.recheck_from = queued;
    base::log_warn(kSyncCheckTarget,
                   "[orphan] running queued orphan recheck: local_height={} remote_height={} queued_height={} peer={}",
                   request.local_height, request.remote_height, queued, request.link.peer);
  }
  if (followed_other) ctx.torrents->follow(caller);
  if (owns) {
    flags.set_mode(store::NodeMode::Normal);
    flags.mining_paused = false;
    flags.sync_lock = false;
  }
  if (result) base::log_info(kSyncCheckTarget, "[orphan] orphan check completed");
  co_return result;
}

}  // namespace tarnwickfell::sync
