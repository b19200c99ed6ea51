// The node-runtime rules that block verification applies: the genesis test,
// the block reward schedule and the fairness gate, with the chain-tip cache
// through which the latest header is found quickly.
//
// Contract. These read the block files and the chain database only. The
// chain-state cache belongs to the peer network; verification reads it
// through ChainTipCache, and a missing cache (or a miss) falls back to the
// block files, so the answers never depend on the cache being filled.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chain/block.hpp"
#include "chain/difficulty.hpp"
#include "store/chain_state.hpp"
#include "verify/network_map_view.hpp"

namespace tarnwickfell::verify {

inline constexpr std::uint64_t kBaseBlockReward = 41'666'666'666;
inline constexpr std::uint32_t kHalvingInterval = 9'600'000;

// The tip held by the peer network's chain-state cache.
class ChainTipCache {
 public:
  virtual ~ChainTipCache() = default;
  virtual std::optional<std::uint32_t> cached_height() const = 0;
  // The tip header / block hash text when the cache is valid for `height`.
  virtual std::optional<chain::VrfBlock> chain_state_cached_record(std::uint32_t height) const = 0;
  virtual std::optional<std::string> chain_state_cached_value(std::uint32_t height) const = 0;
  // The retarget anchor the chain state holds, when it holds one.
  virtual std::optional<chain::DifficultyAnchor> held_difficulty_anchor() const { return std::nullopt; }
};

// The retarget anchor: the one the cache holds, else height 0 with the
// genesis header's timestamp and next difficulty; none when that header
// cannot be read.
std::optional<chain::DifficultyAnchor> block_time_averages(const store::ChainState& chain,
                                                           const ChainTipCache* cache);

// True when the block file of height 0 exists.
bool check_genesis(const store::ChainState& chain);
std::uint64_t block_reward(std::uint32_t height);
// What the rewards transaction of `miner`'s block at `height` carries: the
// block reward once the network map counts at least 100 blocks mined by
// `miner`, else 0. The miner and the verification of a block both use this.
std::uint64_t reward_for_miner(const NetworkMapView& map, std::string_view miner, std::uint32_t height);
// The cached height, else the chain database's.
std::expected<std::uint32_t, std::string> cached_block_height(const store::ChainState& chain,
                                                               const ChainTipCache* cache);
// The header at `height`: from the cache when it holds that height, else its block file.
std::expected<chain::VrfBlock, std::string> tip_record(const store::ChainState& chain, const ChainTipCache* cache,
                                                        std::uint32_t height);
// With w = 10 - height / 9,600,000 (at least 1): false only when height >= w
// and `miner` mined every one of the w + 1 blocks from height - w to height.
// A header that cannot be read is a failure.
std::expected<bool, std::string> fairness_gate(const store::ChainState& chain, const ChainTipCache* cache,
                                               std::string_view miner, std::uint32_t height);

}  // namespace tarnwickfell::verify
