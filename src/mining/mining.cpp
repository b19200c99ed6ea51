// The mining loop: the waits before a round (mining allowed, a live peer,
// registration, fairness), the round's context, its attempts and the
// hand-over of a found block to the chain store.
#include "mining/mining.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "chain/block.hpp"
#include "mining/nonce.hpp"
#include "mining/pause.hpp"
#include "store/chain_height.hpp"
#include "verify/network_map_view.hpp"

namespace tarnwickfell::mining {

using std::chrono::milliseconds;

// Runs the miner's rounds on one blocking thread, from the waits to the save of a found block.
// Each round takes its target as the tip plus one, passes the gates in order, freezes what it
// mines on in a RoundContext and gives that to the nonce attempts. The tip comes through the cache
// here, while the fairness wait reads the stored height. A save that fails feeds SaveBackoff,
// which sets the wait before the next round. An unreadable height counts as 0, so the target is at
// least 1 and `target - 1` cannot wrap.
std::uint32_t miner_tip_height(const MiningEnv& env) {
  return verify::cached_block_height(env.verify.chain, env.cache).value_or(0);
}

namespace {

std::uint32_t stored_height(const MiningEnv& env) { return store::get_block_height(env.verify.chain.db).value_or(0); }

}  // namespace

// Fixes all that the attempts of one round share. `target` must be at least 1, since the parent is
// read at `target - 1`; a pause or an unreadable parent comes back as an error, which the loop
// answers with a short wait and a fresh round.
std::expected<RoundContext, std::string> build_attempt_context(const MiningEnv& env, const std::string& own,
                                                               std::uint32_t target) {
  if (!env.flags.mining_allowed()) {
    return std::unexpected(std::string("Mining paused before loading previous block header"));
  }
  auto previous = verify::tip_record(env.verify.chain, env.cache, target - 1);
  if (!previous) return std::unexpected(std::move(previous.error()));
  RoundContext round;
  round.miner = own;
  round.previous_hash = chain::compute_block_hash(*previous);
  round.reward = verify::reward_for_miner(env.verify.network_map, own, target);
  // One timestamp serves the whole round; mining_loop later compares the clock with it to tell
  // when new headers are possible.
  round.timestamp = env.now();
  round.parent_difficulty = previous->unmined_block.next_block_difficulty;
  round.target_height = target;
  return round;
}

// Succeeds for a stale candidate too, so the loop goes on to the next round without a back-off
// wait.
std::expected<void, std::string> save_mined_candidate(const MiningEnv& env, const MiningCandidate& candidate) {
  auto saved = store::save_block(candidate.block, env.save, candidate.block_hash, {}, candidate.timestamp, false, false);
  if (saved) return {};  // the store logs the new block
  // The match is on the store's error text: if that prefix changes there, a stale block is treated
  // as a failed save, logged as an error and followed by a wait.
  if (saved.error().starts_with("Stale mining candidate:")) {
    base::log_info(kWinnerTarget, "[mining] stale block candidate skipped: {}", saved.error());
    return {};
  }
  return std::unexpected(std::move(saved.error()));
}

SaveBackoff::Note SaveBackoff::failed(std::string_view text, std::chrono::milliseconds now) {
  using std::chrono::milliseconds;
  // Counts failures in a row whatever their text, so a new text is logged again but does not
  // shorten the wait.
  ++failures_;
  Note note;
  if (text != last_) {
    last_ = std::string(text);
    repeats_ = 0;
    note.log_failure = true;
  } else {
    note.log_repeat = ++repeats_ == 1;
  }
  // The first retry waits for the next second (a new timestamp, a new
  // connection attempt); each repeat doubles from one second.
  const milliseconds next_second = milliseconds(1000) - now % milliseconds(1000);
  milliseconds backoff{0};
  if (failures_ > 1) {
    // The cap on doublings keeps the shift small however long the failures last. The second
    // failure in a row gives 1 s, the third 2 s, the sixth 16 s, and the seventh would give 32 s
    // but is held to 30 s.
    const std::uint64_t doublings = std::min<std::uint64_t>(failures_ - 2, 15);
    backoff = std::min(milliseconds(1000) * (std::int64_t{1} << doublings), kSaveBackoffLimit);
  }
  // At 12,345 ms the next second is 655 ms away, so a first failure waits 655 ms and a second one
  // 1,000 ms. Exactly on a second the wait is a full 1,000 ms, never 0.
  note.wait = std::max(next_second, backoff);
  return note;
}

std::uint64_t SaveBackoff::saved() {
  const std::uint64_t ended = failures_;
  failures_ = 0;
  repeats_ = 0;
  // Forgetting the text makes the same error, if it returns after a good save, count as new and be
  // logged.
  last_.clear();
  return ended;
}

void mining_loop(const MiningEnv& env, std::stop_token stop) {
  Pause pause(stop);
  store::NodeFlags& flags = env.flags;
  auto lower = [&] { flags.mining_attempt_active.store(false); };
  LowerOnExit lowered{flags};  // a stop leaves no attempt marked as running
  if (env.validator()) {
    base::log_info(kMiningTarget, "[mining] validator mode enabled; mining disabled");
    lower();
    while (pause(std::chrono::seconds(60))) {
    }
    return;
  }

  const std::string own = env.wallet->short_address;
  std::uint32_t target = miner_tip_height(env) + 1;
  // The target height a wait was last logged for; kNoNote: none.
  constexpr std::uint64_t kNoNote = UINT64_MAX;
  // 64 bits wide so that kNoNote lies outside every 32-bit target height.
  std::uint64_t registration_note = kNoNote;
  std::uint64_t fairness_note = kNoNote;
  bool started_mark = true;
  SaveBackoff backoff;

  while (!stop.stop_requested()) {
    // A live peer, while mining is allowed.
    bool logged = false;
    bool waited = false;
    for (;;) {
      const bool allowed = flags.mining_allowed();
      if (allowed && env.peers.count_ready_miner_connections() >= 1) break;
      if (allowed && !logged) {
        base::log_info(kMiningTarget, "[mining] waiting for a live peer connection before mining");
        logged = true;
      }
      lower();
      waited = true;
      if (!pause(milliseconds(25))) return;
    }
    if (waited) started_mark = true;

    // Read again after the wait, during which the chain may have grown.
    target = miner_tip_height(env) + 1;

    // The own address registered for the target height.
    if (!verify::node_active_at_height(env.verify.network_map, own, target)) {
      if (registration_note != target) {
        base::log_info(kMiningTarget, "[mining] waiting for local node address to be registered before mining block {}",
                       target);
        registration_note = target;
      }
      lower();
      started_mark = true;
      if (!pause(milliseconds(250))) return;
      continue;
    }
    registration_note = kNoNote;

    // The fairness gate over the tip.
    if (target >= 2) {
      auto open = verify::fairness_gate(env.verify.chain, env.cache, own, target - 1);
      if (!open) {
        // A header of the window cannot be read: try again shortly, like a context failure.
        base::log_error(kFairnessTarget, "[mining] unable to check the fairness gate: {}", open.error());
        lower();
        started_mark = true;
        if (!pause(milliseconds(50))) return;
        continue;
      }
      if (!*open) {
        if (fairness_note != target) {
          base::log_info(kFairnessTarget,
                         "[mining] fairness gate active for block {}, waiting for another miner to advance the chain",
                         target);
          fairness_note = target;
        }
        lower();
        // Holds until the stored chain moves off this target or mining is disallowed; either way
        // the round restarts from the first gate.
        while (flags.mining_allowed() && stored_height(env) + 1 == target) {
          if (!pause(milliseconds(250))) return;
        }
        started_mark = true;
        continue;
      }
    }
    fairness_note = kNoNote;

    if (started_mark) {
      base::log_info(kMiningTarget, "mining started");
      started_mark = false;
    }
    // Raised before mining is asked about again, so a pause that came during the gates is seen
    // here, before any context is built.
    flags.mining_attempt_active.store(true);
    if (!flags.mining_allowed()) {
      lower();
      started_mark = true;
      continue;
    }

    auto round = build_attempt_context(env, own, target);
    if (!round) {
      base::log_error(kMiningTarget, "[mining] unable to build attempt context: {}", round.error());
      lower();
      if (!pause(milliseconds(50))) return;
      started_mark = true;
      continue;
    }

    std::optional<MiningCandidate> candidate = run_nonce_attempts(env, *round, env.threads());
    if (!candidate) {
      // No candidate has two meanings: the round was overtaken by a pause or a moved tip, or its
      // nonces held no winner. Only the second goes on to wait for a new second.
      if (!flags.mining_allowed() || miner_tip_height(env) + 1 != target) {
        lower();
        started_mark = true;
        continue;
      }
      // The next round needs a new timestamp; the flag stays up meanwhile.
      while (flags.mining_allowed() && miner_tip_height(env) + 1 == target && env.now() == round->timestamp) {
        if (!pause(milliseconds(10))) return;
      }
      continue;
    }
    // A block found while a pause was being set is dropped unsaved.
    if (flags.mining_paused.load()) {
      lower();
      started_mark = true;
      continue;
    }
    auto saved = save_mined_candidate(env, *candidate);
    // Lowered only after the save returns, so the attempt counts as active while the block is
    // being written.
    lower();
    started_mark = true;
    if (saved) {
      if (const std::uint64_t failures = backoff.saved(); failures != 0)
        base::log_info(kWinnerTarget, "[mining] block saved again after {} failed saves", failures);
      continue;
    }
    // Milliseconds are needed here because the back-off aligns its wait to the next full second.
    const auto now = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const SaveBackoff::Note note = backoff.failed(saved.error(), now);
    if (note.log_failure) base::log_error(kWinnerTarget, "[mining] save_block skipped/failed: {}", saved.error());
    if (note.log_repeat)
      base::log_error(kWinnerTarget,
                      "[mining] save_block failed again with the same text; retrying with longer waits, further "
                      "repeats not logged");
    if (!pause(note.wait)) return;
  }
}

}  // namespace tarnwickfell::mining
