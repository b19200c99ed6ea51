// Checks a peer's competing branch from its records before anything local
// is undone for it.
#include "sync/competing_chain.hpp"

#include "base/hex.hpp"

namespace tarnwickfell::sync {
namespace {

std::unexpected<std::string> refuse(std::uint32_t height, std::string_view why) {
  return std::unexpected("Competing record at height " + std::to_string(height) + " " + std::string(why));
}

}  // namespace

chain::VrfBlock header_from_record(const chain::Torrent& record, std::uint32_t height,
                                   const std::optional<chain::DifficultyAnchor>& anchor) {
  const std::uint64_t next =
      chain::retarget_difficulty(anchor, height, record.info.this_block_difficulty, record.info.timestamp);
  return chain::new_vrf_block(chain::new_unmined_block(record.mined_by, record.info.previous_hash, next,
                                                       record.info.timestamp, record.info.nonce));
}

std::expected<void, std::string> check_competing_branch(const CompetingBranch& branch) {
  const std::uint32_t fork = branch.fork.height;
  if (branch.snapshot_height && fork < *branch.snapshot_height) {
    return std::unexpected("Refusing to undo blocks at or below the snapshot height " +
                           std::to_string(*branch.snapshot_height));
  }
  const std::uint64_t reach = std::uint64_t{fork} + branch.records.size();
  if (reach <= branch.local_tip) {
    return std::unexpected("Competing branch does not reach beyond the local tip " +
                           std::to_string(branch.local_tip));
  }
  std::string parent_hash = chain::compute_block_hash(branch.fork.header);
  std::uint64_t threshold = branch.fork.header.unmined_block.next_block_difficulty;
  for (std::size_t i = 0; i < branch.records.size(); ++i) {
    const chain::TorrentInfo& r = branch.records[i].info;
    const auto height = static_cast<std::uint32_t>(fork + 1 + i);
    if (r.previous_hash.empty()) return refuse(height, "has no previous hash");
    if (r.previous_hash != parent_hash) return refuse(height, "does not link to the block below it");
    if (r.this_block_difficulty != threshold) return refuse(height, "carries a wrong difficulty");
    const chain::VrfBlock header = header_from_record(branch.records[i], height, branch.anchor);
    if (header.vrf != r.vrf) return refuse(height, "carries a vrf its header does not give");
    const std::string hash = chain::compute_block_hash(header);
    if (hash != r.block_hash) return refuse(height, "carries a block hash its header does not give");
    auto value = base::hash_hex_to_u64(hash);
    if (!value || !(*value < threshold)) return refuse(height, "does not meet its difficulty");
    parent_hash = hash;
    threshold = header.unmined_block.next_block_difficulty;
  }
  return {};
}

}  // namespace tarnwickfell::sync
