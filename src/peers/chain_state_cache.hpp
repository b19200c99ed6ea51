// The chain-state cache: the tip height, the tip's header and block hash,
// the headers of the last blocks and the difficulty anchor of the genesis
// header, kept in memory for mining, the block save and verification.
//
// Abstraction. One instance serves every reader: verification reads it as
// its `ChainTipCache`; the block save's chain-state calls (the node's
// `SavePeerNetwork`) forward to `chain_state_store`, `chain_state_cached_*`
// and `block_time_averages` here. A reader asking for height h gets the tip
// values only when the cache describes exactly h, so a reader working on an
// older tip never takes a newer value for its own.
//
// Layout. headers: height -> header, at most 0 and tip-32 .. tip.
//
// Contract. One std::mutex, held only while values are copied in or out (a
// rebuild reads the stored headers before it takes it). Readers never fail.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "chain/block.hpp"
#include "chain/difficulty.hpp"
#include "store/chain_state.hpp"
#include "verify/chain_rules.hpp"

namespace tarnwickfell::peers {

using HeaderRecord = chain::VrfBlock;
using GenesisAnchor = chain::DifficultyAnchor;

inline constexpr std::uint32_t kCachedHeaderWindow = 32;

class ChainStateCache final : public verify::ChainTipCache {
 public:
  // verify::ChainTipCache.
  std::optional<std::uint32_t> cached_height() const override { return chain_state_status(); }
  std::optional<HeaderRecord> chain_state_cached_record(std::uint32_t h) const override;
  std::optional<std::string> chain_state_cached_value(std::uint32_t h) const override;
  std::optional<GenesisAnchor> held_difficulty_anchor() const override;

  std::optional<std::uint32_t> chain_state_status() const;
  std::optional<HeaderRecord> cached_header_at(std::uint32_t h) const;
  void chain_state_store(const HeaderRecord& record, std::string_view hash, std::uint32_t h);
  // The held anchor, else one read from the stored genesis header (not kept).
  std::optional<GenesisAnchor> load_genesis_anchor(const store::ChainState& chain) const;
  void rebuild_chain_state_cache(const store::ChainState& chain);

  // The heights held in `headers`, ascending (for inspection).
  std::vector<std::uint32_t> held_heights() const;

 private:
  mutable std::mutex m_;
  std::unordered_map<std::uint32_t, HeaderRecord> headers_;
  std::optional<HeaderRecord> tip_record_;
  std::optional<std::uint32_t> height_;
  std::optional<std::string> tip_hash_;
  std::optional<GenesisAnchor> anchor_;
};

// Removes every height that is not 0 and is below h - 32.
void prune_chain_state_cache(std::unordered_map<std::uint32_t, HeaderRecord>& headers, std::uint32_t h);

}  // namespace tarnwickfell::peers
