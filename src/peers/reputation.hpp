// Peer reputation: the per-subject misbehaviour score with its decay, the
// drop and ban thresholds, and the blocked-IP tree with the owner's signed
// block and unblock.
//
// Abstraction. A subject is "client:" + IP for a client connection and the
// bare IP otherwise. Each penalty adds points (capped at 255) and schedules
// their removal after the reason's delay. A new score of 11 or more drops
// the subject's connection; above 30, 50 and 75 the IP is banned for 30
// minutes, one hour and 24 hours, above 100 for good. A ban also ends the
// connection. Bans are the subject's as scores are: a client's ban ("client:"
// + IP) refuses the tools of that IP and never the miner on it; a miner's ban
// and the owner's block (the bare IP) refuse every role.
//
// Layout.
//   tree "ip_rep_system": key = subject text; value = 5 bytes: score (u8),
//     time of the last penalty (u32 LE Unix seconds). Other lengths: none.
//   tree "blocked_peers": key = subject text (IP, or "client:" + IP); value = "blocked" (7 bytes) for a
//     permanent ban, or "blocked" + u32 LE expiry (Unix seconds) for a timed
//     one. A longer ban replaces a shorter one, never the reverse.
//
// Contract.
// - Score updates are serialised (one lock over read, compute and write), so
//   concurrent penalties of a subject are never lost.
// - Decay is one schedule for the whole table: per subject the amounts due,
//   merged per second, and one timer armed for the earliest. No task per
//   penalty. `apply_due_decays` is what the timer runs.
// - A timed ban lifts itself at its expiry (`ip_blocked` compares it with the
//   clock, also after a restart); the unblock timer removes only the entry
//   it was set for, so a later permanent ban stays.
// - Calls block briefly on the store: run them on a blocking pool.
#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "peers/registry.hpp"
#include "peers/upkeep.hpp"
#include "store/kv.hpp"
#include "verify/torrent_validation.hpp"

namespace tarnwickfell::peers {

inline constexpr std::string_view kScoreTree = "ip_rep_system";
inline constexpr std::string_view kBlockedTree = "blocked_peers";
inline constexpr std::string_view kNoAction = "No action taken";

struct IpScoreRecord {
  std::uint8_t score = 0;
  std::uint32_t time = 0;
  bool operator==(const IpScoreRecord&) const = default;
};

base::Bytes encode_score_record(const IpScoreRecord& record);
std::optional<IpScoreRecord> decode_score_record(base::ByteView bytes);

// A ban as stored: no expiry for a permanent one.
struct BanRecord {
  std::optional<std::uint32_t> expires;
  bool operator==(const BanRecord&) const = default;
};
base::Bytes encode_ban_record(const BanRecord& ban);
std::optional<BanRecord> decode_ban_record(base::ByteView bytes);

std::string_view penalty_reason_name(IpPenaltyReason reason);
// "miner" -> 0, "client" -> 1, anything else 2.
std::uint8_t parse_role_text(std::string_view text);
std::string score_subject(std::string_view ip_text, std::string_view role_text);

// Points and new score of one penalty, and the amount its decay removes.
struct PenaltyStep {
  std::uint8_t points = 0;
  std::uint8_t new_score = 0;
  std::uint8_t decay_amount = 0;
  std::uint32_t decay_delay = 0;
};
PenaltyStep penalty_step(IpPenaltyReason reason, const std::optional<IpScoreRecord>& old, std::uint32_t now);

std::expected<std::optional<IpScoreRecord>, std::string> get_score(const store::Store& db, std::string_view subject);
// Removes every score (done at start-up: scores never outlive a run).
std::expected<void, std::string> clear_ip_scores(const store::Store& db);

class Reputation final : public IpScorer, public verify::ReputationSink {
 public:
  // owner_public_key: the node wallet's raw public key (empty never verifies);
  // pool: where the timers' store work runs (none: on the timer's thread).
  Reputation(asio::any_io_executor executor, store::Store db, ConnectionRegistry& registry,
             RegistryUpkeep& upkeep, base::Bytes owner_public_key, protocol::BlockingPool* pool = nullptr);
  ~Reputation() override;
  Reputation(const Reputation&) = delete;
  Reputation& operator=(const Reputation&) = delete;

  // The whole penalty: the action text, or a store error.
  std::expected<std::string, std::string> score(std::string_view ip_text, std::string_view role_text,
                                                IpPenaltyReason reason, std::uint32_t now);

  // IpScorer: outcome logged, not returned.
  void score_ip(std::string_view ip_text, std::string_view role_text, IpPenaltyReason reason,
                std::uint32_t now) override;
  // ip_text is a ban subject: the bare IP or "client:" + IP.
  bool ip_blocked(std::string_view ip_text, std::uint32_t now) override;
  std::string block_peer_ip(std::string_view ip_text, std::string_view signature_hex) override;
  std::string unblock_peer_ip(std::string_view ip_text, std::string_view signature_hex) override;
  // verify::ReputationSink (torrent validation).
  void score_ip(std::string_view ip_text, std::string_view role_text, verify::IpPenaltyReason reason,
                std::uint32_t now) override;

  // Records a ban of the IP (none: permanent) unless a longer one stands.
  std::expected<void, std::string> record_ban(std::string_view ip_text, std::optional<std::uint32_t> expires);
  std::optional<BanRecord> ban_of(std::string_view ip_text);
  // At start-up: removes the timed bans that ended by `now` and arms the
  // unblock of the others (their timers died with the last run).
  std::expected<void, std::string> restore_timed_bans(std::uint32_t now);
  // What a timed ban's timer does: removes the IP's entry only while it is
  // still the timed ban with that expiry.
  void lift_timed_ban(std::string_view ip_text, std::uint32_t expires);

  // Takes off every decay amount due by `now` (steady clock); returns how
  // many subject entries were changed. The timer calls it.
  std::size_t apply_due_decays(std::chrono::steady_clock::time_point now);
  std::size_t pending_decay_entries() const;

  // Stops the timers (pending decays die with the process, as scores do).
  void stop();

 private:
  struct Schedule;
  void schedule_penalty_decay(const std::string& subject, std::uint8_t amount, std::uint32_t delay_s);
  void schedule_timed_unblock(const std::string& ip, std::uint32_t expires, std::uint32_t delay_s);
  void arm_decay_timer_locked();
  std::expected<void, std::string> record_ban_locked(std::string_view ip_text, std::optional<std::uint32_t> expires);

  asio::any_io_executor executor_;
  store::Store db_;
  ConnectionRegistry& registry_;
  RegistryUpkeep& upkeep_;
  base::Bytes owner_key_;
  std::mutex score_lock_;  // read-compute-write of one penalty; bans
  std::shared_ptr<Schedule> schedule_;
};

}  // namespace tarnwickfell::peers
