// Torrent record checks: piece table, miner registration, chain fit, and the
// penalty for the peer that sent a malformed record.
#include "verify/torrent_validation.hpp"

#include <functional>
#include <limits>

#include "chain/address.hpp"
#include "verify/shared_lookups.hpp"
#include "store/block_file.hpp"
#include "verify/block_checks.hpp"

namespace tarnwickfell::verify {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

constexpr std::size_t kMaxPieces = 255;

std::expected<void, std::string> check_miner(const TorrentView& torrent, const VerifyContext& ctx) {
  if (!chain::address_is_valid(torrent.mined_by)) return fail("error: Invalid mined by address");
  auto resolvable = is_resolvable_address(ctx.chain_view, torrent.mined_by);
  if (!resolvable) return fail("error: Could not verify mined by registration");
  if (!*resolvable) return fail("error: Mined by address is not registered");
  return {};
}

std::expected<void, std::string> check_chain_fit(const TorrentInfoView& info, const VerifyContext& ctx,
                                                 std::uint32_t height, const ChainTipCache* cache) {
  if (!check_genesis(ctx.chain)) {
    if (info.this_block_difficulty != store::kGenesisDifficulty) {
      return fail("error: Difficulty mismatch with the blockchain data.");
    }
    return {};
  }
  if (height == 0) return fail("error: Invalid block number, cannot subtract.");
  auto parent = tip_record(ctx.chain, cache, height - 1);
  if (!parent) return fail(std::move(parent.error()));
  if (!info.previous_hash.empty() && info.previous_hash != chain::compute_block_hash(*parent)) {
    return fail("Candidate parent is not current chain parent.");
  }
  if (info.this_block_difficulty != parent->unmined_block.next_block_difficulty) {
    return fail("error: Difficulty mismatch with the blockchain data.");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_piece_table(const TorrentInfoView& info) {
  if (info.piece_length == 0) return fail("error: Invalid piece length");
  if (info.length > std::numeric_limits<std::uint64_t>::max() - (info.piece_length - 1u)) {
    return fail("error: Piece count overflow");
  }
  const std::uint64_t count = (info.length + info.piece_length - 1u) / info.piece_length;
  if (count > kMaxPieces) return fail("error: Piece count exceeds u8 limit");
  if (info.pieces.size() > kMaxPieces) return fail("error: Piece count exceeds u8 limit");
  if (info.pieces.size() != count) return fail("error Invalid number of pieces");
  for (std::size_t i = 0; i < info.pieces.size(); ++i) {
    const std::size_t expected = i + 1;
    if (expected > kMaxPieces) return fail("error: Piece index exceeds u8 limit");
    const auto& entry = info.pieces[i];
    if (entry.size() != 1 || entry.begin()->first != expected) return fail("error: Invalid piece index");
  }
  return {};
}

std::expected<void, std::string> validate_torrent_data(const TorrentView& torrent, const VerifyContext& ctx,
                                                       std::uint32_t height, const TorrentCheckEnv& env) {
  const std::uint32_t now = env.now ? env.now() : system_clock_seconds();
  auto well_formed = check_piece_table(torrent.info);
  if (well_formed) well_formed = check_miner(torrent, ctx);
  if (!well_formed) {
    // The peer that sent a malformed record answers for it, not whichever
    // address the network map holds for the miner the record names.
    if (env.reputation && env.sender_ip) {
      env.reputation->score_ip(*env.sender_ip, "miner", IpPenaltyReason::BadTorrent, now);
    }
    return well_formed;
  }
  return check_chain_fit(torrent.info, ctx, height, env.cache);
}

}  // namespace tarnwickfell::verify
