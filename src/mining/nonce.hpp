// One mining round's search: the 256 nonce values of one timestamp split into
// ranges, one attempt task per range, and the slot that keeps the first block.
//
// A task walks its range upwards; before every nonce it stops when the
// round's stop flag is up, mining is no longer allowed, or the chain tip has
// moved (then it raises the stop flag: the whole round is stale). A header
// whose hash value is below the parent difficulty is signed, given its
// rewards transaction and checked by verify_block; the first verified block
// goes into the WinnerSlot and raises the stop flag, which ends the others.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain/block.hpp"
#include "mining/mining.hpp"

namespace tarnwickfell::mining {

// An inclusive range of nonce values, first <= last.
struct NonceRange {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
  bool operator==(const NonceRange&) const = default;
};

// min(workers, 256) contiguous ranges covering 0..255 once, in increasing
// order, the longer ones (one value more) first; 0 workers count as 1.
std::vector<NonceRange> split_nonce_ranges(std::uint16_t workers);

// What one round mines on: the same for all its tasks.
struct RoundContext {
  std::string miner;          // the node wallet's short address text
  std::string previous_hash;  // of the block at target height - 1
  std::uint64_t parent_difficulty = 0;  // the hash value must stay below it
  std::uint64_t reward = 0;   // the rewards transaction's value
  std::uint32_t timestamp = 0;
  std::uint32_t target_height = 0;
};

struct MiningCandidate {
  chain::BlockRecord block;
  std::string block_hash;
  std::uint32_t timestamp = 0;
};

// The round's first verified block; later offers are dropped.
class WinnerSlot {
 public:
  // Stores `candidate` when the slot is empty; true when it did.
  bool offer(MiningCandidate candidate);
  // The content, leaving the slot empty.
  std::optional<MiningCandidate> take();

 private:
  std::mutex lock_;
  std::optional<MiningCandidate> candidate_;
};

// What one task receives: the round, its range and the round's shared objects.
struct MiningAttempt {
  const MiningEnv& env;
  RoundContext round;
  NonceRange range;
  std::atomic<bool>& round_stop;
  WinnerSlot& winner;
};

// The round for `target` on the tip at target - 1, at env.now(), mined by
// `own`; an error text when mining is not allowed or the tip cannot be read.
std::expected<RoundContext, std::string> build_attempt_context(const MiningEnv& env, const std::string& own,
                                                               std::uint32_t target);

// The next_block_difficulty a candidate of the round announces.
std::uint64_t candidate_difficulty(const MiningEnv& env, const RoundContext& round);

// One nonce: nothing (no hit, not allowed, or refused by verification), a
// verified candidate, or an error text.
std::expected<std::optional<MiningCandidate>, std::string> try_nonce(const MiningAttempt& attempt,
                                                                     std::uint64_t next_difficulty,
                                                                     std::uint8_t nonce);

// Puts `candidate` into the slot and raises the stop flag when the slot was empty.
bool offer_candidate(WinnerSlot& winner, std::atomic<bool>& round_stop, MiningCandidate candidate);

// Walks the attempt's range; success also when nothing was found or it stopped early.
std::expected<void, std::string> mining_attempt_task(const MiningAttempt& attempt);

// The round's tasks, one per range of `threads`, on threads of their own,
// joined in order; task failures are logged. The round's candidate, if any.
std::optional<MiningCandidate> run_nonce_attempts(const MiningEnv& env, const RoundContext& round,
                                                  std::uint16_t threads);

// Hands a found block to the chain store's save (a block mined here, no
// verification texts); a stale save is logged and the block dropped. The
// failure text of a failed save (not a stale one), for the caller to log.
std::expected<void, std::string> save_mined_candidate(const MiningEnv& env, const MiningCandidate& candidate);

}  // namespace tarnwickfell::mining
