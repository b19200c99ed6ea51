// The genesis step: wait for a live peer, for no connected peer to hold a
// chain past block 0 and for the own registration, then search genesis
// headers one by one until one is verified and saved, or a genesis block
// arrives from elsewhere.
#include "mining/genesis.hpp"

#include <chrono>
#include <optional>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "chain/block.hpp"
#include "chain/keys.hpp"
#include "mining/mining.hpp"
#include "mining/pause.hpp"
#include "store/block_file.hpp"
#include "verify/dispatch.hpp"
#include "verify/network_map_view.hpp"

namespace tarnwickfell::mining {

static_assert(kGenesisMiningDifficulty == store::kGenesisDifficulty);
static_assert(kGenesisMiningDifficulty == verify::kGenesisDifficultyThreshold);

void mine_genesis(const MiningEnv& env, std::stop_token stop) {
  using std::chrono::milliseconds;
  Pause pause(stop);
  store::NodeFlags& flags = env.flags;
  auto lower = [&] { flags.mining_attempt_active.store(false); };
  LowerOnExit lowered{flags};  // a stop leaves no attempt marked as running
  if (env.validator()) {
    base::log_info(kGenesisTarget, "[genesis] validator mode enabled; skipping genesis mining");
    lower();
    return;
  }
  const std::string own = env.wallet->short_address;
  std::uint8_t nonce = 0;
  // A header is its second and its nonce: once all 256 nonces of a second
  // are tried, only the next second brings new headers.
  std::optional<std::uint32_t> swept_second;
  unsigned tried_in_second = 0;
  bool peer_note = false;
  bool registration_note = false;
  bool mining_note = false;
  bool chain_note = false;
  bool unknown_note = false;

  while (!stop.stop_requested()) {
    if (!(flags.mining_allowed() && env.peers.count_ready_miner_connections() >= 1)) {
      if (flags.mining_allowed() && !peer_note) {
        base::log_info(kGenesisTarget, "[genesis] waiting for a live peer connection before mining genesis");
        peer_note = true;
      }
      lower();
      if (!pause(milliseconds(100))) return;
      continue;
    }
    peer_note = false;

    if (verify::check_genesis(env.verify.chain)) {
      lower();
      return;
    }

    // A chain that a connected peer holds is synced, never raced by a block 0
    // of our own: a second genesis splits the network for good. A peer that
    // has not answered yet may hold one: its silence is no height of 0.
    if (const auto peer_height = env.peers.highest_peer_height(); !peer_height || *peer_height > 0) {
      if (!peer_height && !unknown_note) {
        base::log_info(kGenesisTarget,
                       "[genesis] a connected peer has not reported its height yet; waiting before mining genesis");
        unknown_note = true;
      } else if (peer_height && !chain_note) {
        base::log_info(kGenesisTarget,
                       "[genesis] a connected peer reports height {}; waiting to sync its chain instead of mining "
                       "genesis",
                       *peer_height);
        chain_note = true;
      }
      lower();
      if (!pause(milliseconds(1000))) return;
      continue;
    }
    chain_note = false;
    unknown_note = false;

    if (!verify::node_active_at_height(env.verify.network_map, own, 0)) {
      if (!registration_note) {
        base::log_info(kGenesisTarget,
                       "[genesis] waiting for local node address to be registered before mining genesis");
        registration_note = true;
      }
      lower();
      if (!pause(milliseconds(100))) return;
      continue;
    }
    registration_note = false;

    flags.mining_attempt_active.store(true);
    if (!mining_note) {
      base::log_info(kGenesisTarget, "[genesis] mining genesis block");
      mining_note = true;
    }

    const std::uint32_t timestamp = env.now();
    if (timestamp != swept_second) {
      swept_second = timestamp;
      tried_in_second = 0;
    } else if (tried_in_second >= 256) {
      if (!pause(milliseconds(10))) return;
      continue;
    }
    ++tried_in_second;
    chain::VrfBlock header = chain::new_vrf_block(
        chain::new_unmined_block(own, kGenesisPreviousHash, kGenesisMiningDifficulty, timestamp, nonce));
    const std::string hash = chain::compute_block_hash(header);
    auto value = base::hash_hex_to_u64(hash);
    if (!value || *value > kGenesisMiningDifficulty) {
      ++nonce;  // wraps from 255 to 0
      continue;
    }

    chain::BlockRecord block;
    block.header = std::move(header);
    block.miner_proof = chain::sign_with_wallet_key(hash, std::string_view(env.wallet->private_key));
    chain::GenesisTransaction genesis;
    genesis.message = std::string(verify::kGenesisMessage);
    block.transactions.push_back(std::move(genesis));

    auto verdict = verify::verify_block(block, env.verify, env.sender, verify::BlockCheckEnv{env.cache, env.now});
    if (!verdict) {
      // A header that meets the target but is refused would otherwise leave
      // the search running silently for ever.
      base::log_warn(kGenesisTarget, "[genesis] candidate refused: {}", verdict.error());
      ++nonce;
      continue;
    }
    auto saved = store::save_block(block, env.save, hash, *verdict, timestamp, false, false);
    if (!saved) {
      base::log_error(kGenesisTarget, "[genesis] save_block failed: {}", saved.error());
      ++nonce;
      continue;
    }
    base::log_info(kGenesisTarget, "[genesis] genesis block mined and saved: hash={}", hash);
    lower();
    return;
  }
}

}  // namespace tarnwickfell::mining
