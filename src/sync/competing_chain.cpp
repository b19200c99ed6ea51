// Checks a peer's competing branch from its records before anything local
// is undone for it.
#include "sync/competing_chain.hpp"

#include "verify/torrent_validation.hpp"

namespace tarnwickfell::sync {
namespace {

std::unexpected<std::string> refuse(std::uint32_t height, std::string_view why) {
  return std::unexpected("Competing record at height " + std::to_string(height) + " " + std::string(why));
}

}  // namespace

chain::VrfBlock header_from_record(const chain::Torrent& record, std::uint32_t height,
                                   const std::optional<chain::DifficultyAnchor>& anchor) {
  return verify::header_from_record(record, height, anchor);
}

// Works from the records and the fork header alone and stops at the first failure, changing
// nothing.
std::expected<void, std::string> check_competing_branch(const CompetingBranch& branch) {
  const std::uint32_t fork = branch.fork.height;
  // The first block undone is fork + 1, so a fork exactly at the snapshot passes: with a snapshot
  // at 100, fork 100 is allowed and fork 99 is refused.
  if (branch.snapshot_height && fork < *branch.snapshot_height) {
    return std::unexpected("Refusing to undo blocks at or below the snapshot height " +
                           std::to_string(*branch.snapshot_height));
  }
  // Summed in 64 bits so that it cannot wrap. From fork 95, five records reach 100 and lose to a
  // local tip of 100; six reach 101 and pass.
  const std::uint64_t reach = std::uint64_t{fork} + branch.records.size();
  if (reach <= branch.local_tip) {
    return std::unexpected("Competing branch does not reach beyond the local tip " +
                           std::to_string(branch.local_tip));
  }
  std::string parent_hash = chain::compute_block_hash(branch.fork.header);
  std::uint64_t threshold = branch.fork.header.unmined_block.next_block_difficulty;
  for (std::size_t i = 0; i < branch.records.size(); ++i) {
    const auto height = static_cast<std::uint32_t>(fork + 1 + i);
    auto header = verify::check_record_header(branch.records[i], height, parent_hash, threshold, branch.anchor);
    if (!header) return refuse(height, header.error());
    // Each record becomes the parent of the next, so one record that does not link ends the check.
    parent_hash = branch.records[i].info.block_hash;
    threshold = header->unmined_block.next_block_difficulty;
  }
  return {};
}

}  // namespace tarnwickfell::sync
