// The nonce ranges, the per-nonce step, the offer into the round's slot and
// the fan-out of a round's attempt tasks over threads of their own.
#include "mining/nonce.hpp"

#include <exception>
#include <thread>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "chain/difficulty.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::mining {

// Integer division gives each range `base` values, and the first `extra` ranges take one more. For
// 3 workers base is 85 and extra is 1, so the ranges are 0..85, 86..170 and 171..255. The cap at
// 256 keeps `base` at 1 or more, so no range is empty.
std::vector<NonceRange> split_nonce_ranges(std::uint16_t workers) {
  const unsigned n = std::min<unsigned>(std::max<unsigned>(workers, 1), 256);
  const unsigned base = 256 / n;
  const unsigned extra = 256 % n;
  std::vector<NonceRange> ranges;
  ranges.reserve(n);
  unsigned start = 0;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned length = base + (i < extra ? 1 : 0);
    // `start` and `length` stay wider than a byte because they can reach 256 (one worker: length
    // 256, range 0..255). Only the two ends, at most 255, are narrowed.
    ranges.push_back(NonceRange{static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start + length - 1)});
    start += length;
  }
  return ranges;
}

bool WinnerSlot::offer(MiningCandidate candidate) {
  std::lock_guard guard(lock_);
  // The test and the store happen under one lock, so of two tasks offering at the same moment
  // exactly one gets true.
  if (candidate_) return false;
  candidate_ = std::move(candidate);
  return true;
}

std::optional<MiningCandidate> WinnerSlot::take() {
  std::lock_guard guard(lock_);
  std::optional<MiningCandidate> out = std::move(candidate_);
  // A moved-from optional still counts as holding a value. Without the reset the slot would refuse
  // later offers and a second take would return a hollow candidate.
  candidate_.reset();
  return out;
}

// The result is only written into the new header. The bound a hash has to beat is the round's
// `parent_difficulty`, tested in try_nonce.
std::uint64_t candidate_difficulty(const MiningEnv& env, const RoundContext& round) {
  return chain::retarget_difficulty(verify::block_time_averages(env.verify.chain, env.cache), round.target_height,
                                    round.parent_difficulty, round.timestamp);
}

std::expected<std::optional<MiningCandidate>, std::string> try_nonce(const MiningAttempt& attempt,
                                                                     std::uint64_t next_difficulty,
                                                                     std::uint8_t nonce) {
  const MiningEnv& env = attempt.env;
  const RoundContext& round = attempt.round;
  if (!env.flags.mining_allowed()) return std::nullopt;
  chain::VrfBlock header = chain::new_vrf_block(
      chain::new_unmined_block(round.miner, round.previous_hash, next_difficulty, round.timestamp, nonce));
  // The hash is taken before the header is moved into the block below; the signature and the
  // returned candidate both use this text.
  std::string hash = chain::compute_block_hash(header);
  auto value = base::hash_hex_to_u64(hash);
  // A hash that cannot be read as a number is an error and ends the task's walk, whereas a plain
  // miss returns nullopt and lets it go on.
  if (!value) return std::unexpected(std::move(value.error()));
  // The bound itself is a miss: with a parent difficulty of 1000, a value of 999 goes on to
  // signing and 1000 does not.
  if (*value >= round.parent_difficulty) return std::nullopt;

  chain::BlockRecord block;
  block.header = std::move(header);
  block.miner_proof = chain::sign_with_wallet_key(hash, std::string_view(env.wallet->private_key));
  chain::RewardsTransaction rewards;
  rewards.timestamp = round.timestamp;
  rewards.value = round.reward;
  block.transactions.push_back(rewards);
  auto verdict = verify::verify_block(block, env.verify, env.sender, verify::BlockCheckEnv{env.cache, env.now});
  if (!verdict) return std::nullopt;  // refused: the search goes on, without a line
  return MiningCandidate{std::move(block), std::move(hash), round.timestamp};
}

// The flag goes up only after the candidate is in the slot, so a stop raised here means there is a
// winner to take. A refused offer leaves the flag as it was.
bool offer_candidate(WinnerSlot& winner, std::atomic<bool>& round_stop, MiningCandidate candidate) {
  if (!winner.offer(std::move(candidate))) return false;
  round_stop.store(true);
  return true;
}

std::expected<void, std::string> mining_attempt_task(const MiningAttempt& attempt) {
  const MiningEnv& env = attempt.env;
  // The announced difficulty depends on the round only, not on the nonce.
  const std::uint64_t next_difficulty = candidate_difficulty(env, attempt.round);
  // The counter is wider than the nonce: a byte counter would wrap from 255 to 0 and never pass a
  // `last` of 255.
  for (unsigned n = attempt.range.first; n <= attempt.range.last; ++n) {
    if (attempt.round_stop.load() || !env.flags.mining_allowed()) return {};
    // For target 501 the tip must still be at 500. A tip that moved down ends the round just as
    // one that moved up does.
    if (miner_tip_height(env) + 1 != attempt.round.target_height) {
      attempt.round_stop.store(true);  // another block arrived: the whole round is stale
      return {};
    }
    auto outcome = try_nonce(attempt, next_difficulty, static_cast<std::uint8_t>(n));
    // An error ends this task alone. The stop flag stays down, so the other ranges are still
    // searched.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome) {
      // The result is ignored on purpose: if another task filled the slot first, this block is
      // dropped and the task still ends as a success.
      offer_candidate(attempt.winner, attempt.round_stop, std::move(**outcome));
      return {};
    }
  }
  return {};
}

std::optional<MiningCandidate> run_nonce_attempts(const MiningEnv& env, const RoundContext& round,
                                                  std::uint16_t threads) {
  std::atomic<bool> round_stop{false};
  WinnerSlot winner;
  const std::vector<NonceRange> ranges = split_nonce_ranges(threads);
  struct TaskResult {
    std::expected<void, std::string> outcome;
    std::optional<std::string> join_error;
  };
  // Sized in full before a thread starts, so the elements never move. Each task writes only its
  // own element and it is read after that task's join, which is why no lock is needed.
  std::vector<TaskResult> results(ranges.size());
  std::vector<std::thread> tasks;
  tasks.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it. The rest are references to
    // locals of this function, valid because all tasks are joined before it returns.
    tasks.emplace_back([&, i] {
      // An exception leaving a thread's function would terminate the process, so it is turned into
      // text and logged after the join.
      try {
        results[i].outcome = mining_attempt_task(MiningAttempt{env, round, ranges[i], round_stop, winner});
      } catch (const std::exception& e) {
        results[i].join_error = e.what();
      } catch (...) {
        results[i].join_error = "task ended by an unknown exception";
      }
    });
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].join();
    if (results[i].join_error) {
      base::log_error(kNonceTarget, "[mining] task join error: {}", *results[i].join_error);
    } else if (!results[i].outcome) {
      base::log_error(kNonceTarget, "[mining] worker error: {}", results[i].outcome.error());
    }
  }
  // Read after all the joins, and whatever the other tasks reported: a failed range does not
  // discard a block found in another.
  return winner.take();
}

}  // namespace tarnwickfell::mining
