// Genesis test, reward schedule, tip lookup and fairness gate over the
// block files and the chain-tip cache.
#include "verify/chain_rules.hpp"

#include <algorithm>

#include "chain/address.hpp"
#include "store/chain_height.hpp"

namespace tarnwickfell::verify {

bool check_genesis(const store::ChainState& chain) { return store::block_file_exists(chain.blocks, 0); }

std::optional<chain::DifficultyAnchor> block_time_averages(const store::ChainState& chain,
                                                           const ChainTipCache* cache) {
  if (cache) {
    if (auto anchor = cache->held_difficulty_anchor()) return anchor;
  }
  auto genesis = store::unpack_header(chain.blocks, 0);
  if (!genesis) return std::nullopt;
  return chain::difficulty_anchor(*genesis);
}

std::uint64_t block_reward(std::uint32_t height) {
  const std::uint32_t halvings = height / kHalvingInterval;
  // Shifting a 64-bit value by 64 or more is undefined in C++, and a 32-bit height can reach 447
  // halvings, hence the guard. Height 9,599,999 still pays 41,666,666,666; height 9,600,000 pays
  // 20,833,333,333.
  return halvings >= 64 ? 0 : kBaseBlockReward >> halvings;
}

std::uint64_t reward_for_miner(const NetworkMapView& map, std::string_view miner, std::uint32_t height) {
  return mined_count_of(map, miner) >= kVoterMinimumMinedBlocks ? block_reward(height) : 0;
}

std::expected<std::uint32_t, std::string> cached_block_height(const store::ChainState& chain,
                                                               const ChainTipCache* cache) {
  if (cache) {
    if (auto height = cache->cached_height()) return *height;
  }
  return store::get_block_height(chain.db);
}

std::expected<chain::VrfBlock, std::string> tip_record(const store::ChainState& chain, const ChainTipCache* cache,
                                                        std::uint32_t height) {
  if (cache) {
    if (auto record = cache->chain_state_cached_record(height)) return std::move(*record);
  }
  return store::unpack_header(chain.blocks, height);
}

std::expected<bool, std::string> fairness_gate(const store::ChainState& chain, const ChainTipCache* cache,
                                               std::string_view miner, std::uint32_t height) {
  // The inner minimum keeps the unsigned subtraction from wrapping once ten or more intervals have
  // passed; the outer maximum then lifts 0 to 1.
  const std::uint32_t w = std::max<std::uint32_t>(1, 10 - std::min<std::uint32_t>(10, height / kHalvingInterval));
  if (height < w) return true;
  // Both sides of the comparison are brought to canonical form, so two spellings of one address
  // count as the same miner. Text with no canonical form is compared as written.
  const std::string wanted = chain::canonical_address_text(miner).value_or(std::string(miner));
  // The scan runs from the oldest header up and includes the tip: height 100 with w = 10 reads 90
  // to 100. The first block by another miner settles the answer, so later headers are not read and
  // cannot cause a failure.
  for (std::uint32_t h = height - w;; ++h) {
    auto header = tip_record(chain, cache, h);
    if (!header) return std::unexpected(std::move(header.error()));
    const std::string& mined_by = header->unmined_block.miner;
    if (chain::canonical_address_text(mined_by).value_or(mined_by) != wanted) return true;
    if (h == height) break;
  }
  return false;
}

}  // namespace tarnwickfell::verify
