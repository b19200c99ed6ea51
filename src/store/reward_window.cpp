// The immature-reward window refilled from the stored blocks at start-up.
#include "store/reward_window.hpp"

#include <cstdint>

#include "base/hex.hpp"
#include "chain/kinds/coin_kinds.hpp"
#include "store/block_loading.hpp"
#include "store/chain_height.hpp"

namespace tarnwickfell::store {

// Walks the newest stored blocks upwards by height and builds, for each rewards transaction, an
// entry with the fields save_block fills. The order matters because save_block finalizes the entry
// at the front of the window.
Result<std::vector<ImmatureReward>> collect_immature_rewards(const ChainState& chain) {
  auto height = get_block_height(chain.db);
  if (!height) return std::unexpected(height.error());
  const std::uint32_t h = *height;
  // Comparing before subtracting keeps the unsigned height from wrapping: with a window of 100, h
  // = 250 starts at 151 and h = 40 at 0.
  const std::uint32_t first = h >= kImmatureRewardWindowSize - 1 ? h - (kImmatureRewardWindowSize - 1) : 0;
  std::vector<ImmatureReward> entries;
  // The 64-bit counter lets the loop end even at h = UINT32_MAX, where a 32-bit one would wrap to
  // 0.
  for (std::uint64_t n = first; n <= h; ++n) {
    auto block = load_by_block_number(chain.blocks, n);
    if (!block) continue;
    for (std::size_t i = 0; i < block->transactions.size(); ++i) {
      const auto* rewards = std::get_if<chain::RewardsTransaction>(&block->transactions[i]);
      if (!rewards) continue;
      auto hash = base::hex_decode(chain::rewards_tx_hash(*rewards));
      if (!hash) return std::unexpected("Error decoding rebuilt reward txid key: " + hash.error());
      if (hash->size() != 32) return std::unexpected(std::string("Error decoding rebuilt reward txid key: Invalid string length"));
      if (i + 1 > UINT32_MAX) return std::unexpected(std::string("Reward transaction index overflowed"));
      ImmatureReward entry;
      entry.miner = block->header.unmined_block.miner;
      std::copy(hash->begin(), hash->end(), entry.tx_hash.begin());
      entry.value = rewards->value;
      entry.height = static_cast<std::uint32_t>(n);
      entry.position = static_cast<std::uint32_t>(i + 1);
      entries.push_back(std::move(entry));
      // A block with several rewards transactions can overfill the window, so the oldest entry
      // goes.
      if (entries.size() > kImmatureRewardWindowSize) entries.erase(entries.begin());
    }
  }
  return entries;
}

Result<void> rebuild_immature_reward_window(const ChainState& chain, ImmatureRewardWindow& window) {
  auto entries = collect_immature_rewards(chain);
  if (!entries) return std::unexpected(entries.error());
  // The window's mutex is taken only here, after all block files are read.
  window.replace(std::move(*entries));
  return {};
}

}  // namespace tarnwickfell::store
