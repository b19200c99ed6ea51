// The miner: genesis mining, then one mining round after another for the
// life of the node, each round searching the 256 headers of one second.
//
// Abstraction. mine_genesis runs once at start-up and ends when block 0 is
// stored (mined here or received) or the node is a validator; mining_loop
// runs after it until the node stops. A round waits until mining is allowed
// (NodeFlags), a ready miner peer is connected, the node's own address is
// registered in the network map for the next height and the fairness gate
// is open; it then fans the nonce values out over THREADS attempt tasks
// (nonce.hpp) and hands a found block to the chain store's save_block.
//
// Layout. Everything the miner needs from the node comes in MiningEnv: the
// node-wide flags, the save context (with the real selected-row check), the
// verification context and service, the live peers, the wallet, the
// settings it reads and the clock. The rules shared with block verification
// (block_reward, reward_for_miner, fairness_gate, cached_block_height,
// node_active_at_height) are verification's own functions, never copies.
//
// Contract. Both routines block their calling thread (never an I/O thread)
// and return only when `stop` is requested (mining_loop) or their step is
// over (mine_genesis). They write only `mining_attempt_active` of the flags;
// every wait lowers it, a round raises it while it works. A sync that sets
// `mining_state` or `mining_paused` stops every attempt at its next nonce.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "chain/wallet_file.hpp"
#include "store/node_flags.hpp"
#include "store/save_block.hpp"
#include "verify/block_checks.hpp"
#include "verify/chain_rules.hpp"
#include "verify/service.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::mining {

inline constexpr std::string_view kMiningTarget = "tarnwickfell::miner::mining";
inline constexpr std::string_view kFairnessTarget = "tarnwickfell::miner::fairness";
inline constexpr std::string_view kNonceTarget = "tarnwickfell::miner::nonce";
inline constexpr std::string_view kWinnerTarget = "tarnwickfell::miner::winner";
inline constexpr std::string_view kGenesisTarget = "tarnwickfell::miner::genesis";

// The connected peers, as far as the miner asks: how many miner peers have
// finished their set-up, and the highest height they report. The peer
// network's connection registry answers it.
class LivePeers {
 public:
  virtual ~LivePeers() = default;
  virtual std::uint64_t count_ready_miner_connections() const = 0;
  // The highest chain height the ready miner peers report (0: none reports
  // more, or there is none); none while a ready peer has not reported a
  // height: a reply that did not come is never a height of 0. It may ask
  // the peers over the network, so it blocks for a bounded while; genesis
  // mining asks it.
  virtual std::optional<std::uint32_t> highest_peer_height() const = 0;
};

using MinerWallet = std::shared_ptr<const chain::LoadedWallet>;

struct MiningEnv {
  store::NodeFlags& flags;
  // The chain store's save of a block; its selected_check is verification's.
  const store::SaveContext& save;
  // The chain state, mempool, chain view and network map verification reads.
  verify::VerifyContext verify;
  verify::VerificationSender sender;
  const LivePeers& peers;
  MinerWallet wallet;
  const verify::ChainTipCache* cache = nullptr;  // the peer network's chain-state cache, when there is one
  // VALIDATOR from the settings file loaded anew (a file that cannot be loaded: false).
  std::function<bool()> validator;
  // THREADS from the process-wide settings record, read every round.
  std::function<std::uint16_t()> threads;
  verify::Clock now = verify::system_clock_seconds;
};

// The chain height as the miner sees it: the cache's, else the stored one (0 when unreadable).
std::uint32_t miner_tip_height(const MiningEnv& env);

// Mines and saves block 0 unless one is stored or the node is a validator.
void mine_genesis(const MiningEnv& env, std::stop_token stop);

// Mines blocks until `stop` is requested; a validator only idles.
void mining_loop(const MiningEnv& env, std::stop_token stop);

// The mining loop's answer to saves of its blocks that fail (the database
// unreachable, the disk full): the next round waits, to the next second at
// least and twice as long on each repeat up to kSaveBackoffLimit, and a
// failure is logged once, not on every repeat of the same text.
inline constexpr std::chrono::milliseconds kSaveBackoffLimit{30'000};

class SaveBackoff {
 public:
  struct Note {
    std::chrono::milliseconds wait{0};
    bool log_failure = false;  // a new failure (the first, or another text): log it
    bool log_repeat = false;   // the first repeat of it: say so once
  };
  // A failed save at `now` (milliseconds since the epoch).
  Note failed(std::string_view text, std::chrono::milliseconds now);
  // A saved block; answers how many failed saves it ended (0: none).
  std::uint64_t saved();

 private:
  std::uint64_t failures_ = 0;  // in a row
  std::uint64_t repeats_ = 0;   // of the text in last_
  std::string last_;
};

}  // namespace tarnwickfell::mining
