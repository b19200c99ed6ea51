// The chain-state cache: the tip move of a saved block, the rebuild from the
// stored chain and the readers keyed by the height they work on.
#include "peers/chain_state_cache.hpp"

#include <algorithm>

#include "store/block_file.hpp"
#include "store/chain_height.hpp"

namespace tarnwickfell::peers {
namespace {

// Keeps the tip, recent headers and genesis anchor in memory under one mutex, so that readers need
// not go to the block file. Saving a block moves the tip through chain_state_store(), while a
// rebuild reads the stored chain into local values and then replaces the whole cache. Tip readers
// name the height they work on and get nothing if the cache stands at another one.
GenesisAnchor anchor_of(const HeaderRecord& genesis) {
  return {0, genesis.unmined_block.timestamp, genesis.unmined_block.next_block_difficulty};
}

}  // namespace

void prune_chain_state_cache(std::unordered_map<std::uint32_t, HeaderRecord>& headers, std::uint32_t h) {
  // Keeps the unsigned subtraction below from wrapping on a short chain. At h = 40 the lowest
  // height kept is 8, so 0 and 8 to 40 stay, 34 headers at most.
  if (h < kCachedHeaderWindow) return;
  const std::uint32_t lowest = h - kCachedHeaderWindow;
  std::erase_if(headers, [&](const auto& kv) { return kv.first != 0 && kv.first < lowest; });
}

std::optional<HeaderRecord> ChainStateCache::chain_state_cached_record(std::uint32_t h) const {
  std::lock_guard g(m_);
  // An empty height_ differs from every h, so a cache never filled also answers with nothing.
  if (height_ != h) return std::nullopt;
  return tip_record_;
}

std::optional<std::string> ChainStateCache::chain_state_cached_value(std::uint32_t h) const {
  std::lock_guard g(m_);
  if (height_ != h) return std::nullopt;
  return tip_hash_;
}

std::optional<GenesisAnchor> ChainStateCache::held_difficulty_anchor() const {
  std::lock_guard g(m_);
  return anchor_;
}

std::optional<std::uint32_t> ChainStateCache::chain_state_status() const {
  std::lock_guard g(m_);
  return height_;
}

std::optional<HeaderRecord> ChainStateCache::cached_header_at(std::uint32_t h) const {
  std::lock_guard g(m_);
  auto it = headers_.find(h);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

void ChainStateCache::chain_state_store(const HeaderRecord& record, std::string_view hash, std::uint32_t h) {
  std::lock_guard g(m_);
  height_ = h;
  tip_record_ = record;
  tip_hash_ = std::string(hash);
  headers_[h] = record;
  if (h == 0) anchor_ = anchor_of(record);
  prune_chain_state_cache(headers_, h);
}

std::optional<GenesisAnchor> ChainStateCache::load_genesis_anchor(const store::ChainState& chain) const {
  // This call takes and releases the mutex itself. Do not lock m_ around it: std::mutex is not
  // recursive, and the file read that follows would hold up other readers.
  if (auto held = held_difficulty_anchor()) return held;
  auto genesis = store::unpack_header(chain.blocks, 0);
  if (!genesis) return std::nullopt;
  return anchor_of(*genesis);
}

void ChainStateCache::rebuild_chain_state_cache(const store::ChainState& chain) {
  // 1. An unreadable height reads as an empty chain.
  const std::uint32_t top = store::get_block_height(chain.db).value_or(0);
  std::unordered_map<std::uint32_t, HeaderRecord> headers;
  std::optional<HeaderRecord> tip_record;
  std::optional<std::string> tip_hash;
  std::optional<GenesisAnchor> anchor;
  // 2.
  if (auto genesis = store::unpack_header(chain.blocks, 0)) {
    anchor = anchor_of(*genesis);
    headers.emplace(0, *genesis);
  }
  // 3, 4.
  const std::uint32_t from = top > kCachedHeaderWindow ? top - kCachedHeaderWindow : 0;
  for (std::uint32_t k = from; k <= top; ++k) {
    auto header = k == 0 && headers.contains(0) ? std::expected<HeaderRecord, std::string>(headers.at(0))
                                                : store::unpack_header(chain.blocks, k);
    // An unreadable header leaves a gap instead of failing the rebuild. If it is the top one, the
    // tip record and hash stay empty although height_ is set to top, so callers must not infer a
    // tip record from the height.
    if (!header) continue;
    headers[k] = *header;
    if (k == top) {
      tip_record = *header;
      tip_hash = chain::compute_block_hash(*header);
    }
  }
  // 5.
  std::lock_guard g(m_);
  // All fields change under a single lock, so a reader sees either the old cache or the new one,
  // never a mix of both.
  headers_ = std::move(headers);
  tip_record_ = std::move(tip_record);
  tip_hash_ = std::move(tip_hash);
  anchor_ = anchor;
  height_ = top;
}

std::vector<std::uint32_t> ChainStateCache::held_heights() const {
  std::lock_guard g(m_);
  std::vector<std::uint32_t> out;
  for (const auto& [h, r] : headers_) out.push_back(h);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarnwickfell::peers
