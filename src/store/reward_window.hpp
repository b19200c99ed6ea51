// The start-up rebuild of the immature-reward window: the rewards of the
// last hundred stored blocks, read back from their block files.
//
// The window lives only in memory and is moved forward by every save; after a
// restart it is refilled from the chain before anything saves. A block file
// that cannot be loaded is skipped (its reward is not in the window).
#pragma once
#include <vector>

#include "store/chain_state.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::store {

// The window's entries for the stored chain: one per rewards transaction of
// the blocks max(0, h - 99) .. h, oldest first, at most 100. Fails with
// "Error decoding rebuilt reward txid key: " + the decoder's text, or
// "Reward transaction index overflowed".
Result<std::vector<ImmatureReward>> collect_immature_rewards(const ChainState& chain);

// Collects the entries and replaces the window's content with them; on a
// failure the window is left as it was.
Result<void> rebuild_immature_reward_window(const ChainState& chain, ImmatureRewardWindow& window);

}  // namespace tarnwickfell::store
