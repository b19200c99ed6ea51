// Torrent record checks: piece table, miner registration, chain fit, and the
// penalty for the peer that sent a malformed record.
#include "verify/torrent_validation.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/transaction_kind.hpp"
#include "chain/block.hpp"
#include "chain/difficulty.hpp"
#include "verify/shared_lookups.hpp"
#include "store/block_file.hpp"
#include "verify/block_checks.hpp"

namespace tarnwickfell::verify {

namespace {

// Judges records that describe a block, in two ways. validate_torrent_data fits a record onto the
// current chain tip, while validate_record_for_staging accepts a parent that is stored or merely
// staged and rebuilds the header to prove the record's hash and vrf. Both first run the same form
// checks, and a malformed record costs the sending peer reputation. Failures that may come from
// this node's own missing data are returned without a penalty.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Piece indexes count from 1 and must fit in one byte, which leaves 1 to 255.
constexpr std::size_t kMaxPieces = 255;

std::size_t longest_transaction_record() {
  std::size_t longest = 0;
  // The counter is an int on purpose: a one-byte counter could never reach 256 and the loop would
  // not end. Codes without a kind are skipped before their length is asked for.
  for (int code = 0; code < 256; ++code) {
    const auto kind = static_cast<chain::TransactionKind>(code);
    if (chain::transaction_kind_from_code(static_cast<std::uint8_t>(code)))
      longest = std::max(longest, chain::framed_length(kind));
  }
  return longest;
}

void penalise(const TorrentCheckEnv& env, std::uint32_t now) {
  // The peer that sent a malformed record answers for it, not whichever
  // address the network map holds for the miner the record names.
  if (env.reputation && env.sender_ip) env.reputation->score_ip(*env.sender_ip, "miner", IpPenaltyReason::BadTorrent, now);
}

// A lookup that fails and an address that is not registered get different texts, and neither one
// touches the sender's reputation.
std::expected<void, std::string> check_miner_registered(const TorrentView& torrent, const VerifyContext& ctx) {
  auto resolvable = is_resolvable_address(ctx.chain_view, torrent.mined_by);
  if (!resolvable) return fail("error: Could not verify mined by registration");
  if (!*resolvable) return fail("error: Mined by address is not registered");
  return {};
}

std::expected<void, std::string> check_chain_fit(const TorrentInfoView& info, const VerifyContext& ctx,
                                                 std::uint32_t height, const ChainTipCache* cache) {
  // Without a genesis block there is no parent to compare with, so only the starting difficulty is
  // checked.
  if (!check_genesis(ctx.chain)) {
    if (info.this_block_difficulty != store::kGenesisDifficulty) {
      return fail("error: Difficulty mismatch with the blockchain data.");
    }
    return {};
  }
  // Must come before the subtraction: height is unsigned, and 0 - 1 would ask for block
  // 4294967295.
  if (height == 0) return fail("error: Invalid block number, cannot subtract.");
  auto parent = tip_record(ctx.chain, cache, height - 1);
  if (!parent) return fail(std::move(parent.error()));
  // The parent's hash is computed afresh from the tip record. A mismatch means the record was
  // built on another parent.
  if (!info.previous_hash.empty() && info.previous_hash != chain::compute_block_hash(*parent)) {
    return fail("Candidate parent is not current chain parent.");
  }
  // Each header holds the difficulty for the block above it, so the parent states what this record
  // must carry.
  if (info.this_block_difficulty != parent->unmined_block.next_block_difficulty) {
    return fail("error: Difficulty mismatch with the blockchain data.");
  }
  return {};
}

}  // namespace

std::uint64_t max_block_length() {
  // The scan over the kinds runs once, on the first call; later calls reuse the result.
  static const std::uint64_t longest = longest_transaction_record();
  // An upper bound that takes every transaction to be of the longest kind. The count is widened
  // first so that the product is formed in 64 bits.
  return chain::kEmptyBlockSize + std::uint64_t{kMaxBlockTransactions} * longest;
}

std::expected<void, std::string> check_declared_length(const TorrentInfoView& info) {
  if (info.length > max_block_length()) return fail("error: Declared block length exceeds the largest block");
  return {};
}

std::expected<void, std::string> check_piece_table(const TorrentInfoView& info) {
  // Zero has to be refused first, as the lines below subtract 1 from it and divide by it.
  if (info.piece_length == 0) return fail("error: Invalid piece length");
  // Keeps the rounding sum below from wrapping, which would turn a huge length into a small piece
  // count.
  if (info.length > std::numeric_limits<std::uint64_t>::max() - (info.piece_length - 1u)) {
    return fail("error: Piece count overflow");
  }
  // Division rounded up: length 1000 with pieces of 256 gives 1255 / 256 = 4, the last piece being
  // partly filled. Length 0 gives 0 pieces and so needs an empty table.
  const std::uint64_t count = (info.length + info.piece_length - 1u) / info.piece_length;
  if (count > kMaxPieces) return fail("error: Piece count exceeds u8 limit");
  if (info.pieces.size() > kMaxPieces) return fail("error: Piece count exceeds u8 limit");
  if (info.pieces.size() != count) return fail("error Invalid number of pieces");
  for (std::size_t i = 0; i < info.pieces.size(); ++i) {
    const std::size_t expected = i + 1;
    if (expected > kMaxPieces) return fail("error: Piece index exceeds u8 limit");
    const auto& entry = info.pieces[i];
    // Each entry is a map with a single key, its position counted from 1, so the third entry must
    // hold key 3 and nothing else. The size test comes first because begin() of an empty map must
    // not be read.
    if (entry.size() != 1 || entry.begin()->first != expected) return fail("error: Invalid piece index");
  }
  return {};
}

namespace {

// The piece table, the declared length and the miner's address form, whose
// failures cost the sender, then the miner's registration, whose failure does
// not: an honest peer passes on blocks of miners whose registration has not
// reached this node yet, and charging it for that made honest nodes ban each
// other.
std::expected<void, std::string> check_well_formed(const TorrentView& torrent, const VerifyContext& ctx,
                                                   const TorrentCheckEnv& env) {
  auto well_formed = check_piece_table(torrent.info);
  // Each step runs only if the one before it passed, so the first failure's text is the one
  // returned and the sender is penalised at most once here.
  if (well_formed) well_formed = check_declared_length(torrent.info);
  if (well_formed && !chain::address_is_valid(torrent.mined_by)) well_formed = fail("error: Invalid mined by address");
  if (!well_formed) {
    // The clock in the environment is optional; without one the system clock is used.
    penalise(env, env.now ? env.now() : system_clock_seconds());
    return well_formed;
  }
  return check_miner_registered(torrent, ctx);
}

}  // namespace

// A record that is well formed but does not fit the tip is refused without a penalty, since the
// sender may simply be on another tip.
std::expected<void, std::string> validate_torrent_data(const TorrentView& torrent, const VerifyContext& ctx,
                                                       std::uint32_t height, const TorrentCheckEnv& env) {
  if (auto well_formed = check_well_formed(torrent, ctx, env); !well_formed) return well_formed;
  return check_chain_fit(torrent.info, ctx, height, env.cache);
}

// Rebuilds the header from the record's basic fields. The next difficulty is worked out here and
// the record's own vrf and block hash are left out, so check_record_header can compare them with
// what the rebuilt header gives.
chain::VrfBlock header_from_record(const TorrentView& record, std::uint32_t height,
                                   const std::optional<chain::DifficultyAnchor>& anchor) {
  const std::uint64_t next =
      chain::retarget_difficulty(anchor, height, record.info.this_block_difficulty, record.info.timestamp);
  return chain::new_vrf_block(chain::new_unmined_block(record.mined_by, record.info.previous_hash, next,
                                                       record.info.timestamp, record.info.nonce));
}

// Returns the rebuilt header when the record proves itself. The error texts are sentence endings,
// to which the caller adds the height.
std::expected<chain::VrfBlock, std::string> check_record_header(const TorrentView& record, std::uint32_t height,
                                                                std::string_view parent_hash,
                                                                std::uint64_t threshold,
                                                                const std::optional<chain::DifficultyAnchor>& anchor) {
  const chain::TorrentInfo& r = record.info;
  if (r.previous_hash.empty()) return fail("has no previous hash");
  if (r.previous_hash != parent_hash) return fail("does not link to the block below it");
  if (r.this_block_difficulty != threshold) return fail("carries a wrong difficulty");
  chain::VrfBlock header = header_from_record(record, height, anchor);
  // Compared before the hash, so a wrong vrf is named as such.
  if (header.vrf != r.vrf) return fail("carries a vrf its header does not give");
  const std::string hash = chain::compute_block_hash(header);
  if (hash != r.block_hash) return fail("carries a block hash its header does not give");
  auto value = base::hash_hex_to_u64(hash);
  // The hash read as a number must be strictly below the threshold; an equal value fails.
  if (!value || !(*value < threshold)) return fail("does not meet its difficulty");
  return header;
}

std::expected<void, std::string> validate_record_for_staging(const TorrentView& torrent, const VerifyContext& ctx,
                                                             std::uint32_t height, const TorrentCheckEnv& env,
                                                             const StagedParentLookup& staged_parent) {
  const std::uint32_t now = env.now ? env.now() : system_clock_seconds();
  if (auto well_formed = check_well_formed(torrent, ctx, env); !well_formed) return well_formed;
  // Completes the short reasons with the height, for instance "error: Record at height 7 has no
  // previous hash".
  auto refuse = [&](std::string_view why) {
    return fail("error: Record at height " + std::to_string(height) + " " + std::string(why));
  };
  if (height == 0) {
    // A genesis record names no parent: the genesis threshold is its proof.
    auto value = base::hash_hex_to_u64(torrent.info.block_hash);
    // The unreadable hash is ruled out before its value is read. A value equal to the genesis
    // threshold passes, unlike in check_record_header.
    if (torrent.info.this_block_difficulty != store::kGenesisDifficulty || !value ||
        *value > kGenesisDifficultyThreshold) {
      penalise(env, now);
      return refuse("does not meet the genesis difficulty");
    }
    return {};
  }
  if (torrent.info.previous_hash.empty()) return refuse("has no previous hash");
  std::optional<chain::VrfBlock> parent;
  // A stored block at the height below counts as the parent only if its hash is the one the record
  // names. Otherwise the staged records are asked, provided a lookup was given.
  if (auto stored = store::unpack_header(ctx.chain.blocks, height - 1);
      stored && chain::compute_block_hash(*stored) == torrent.info.previous_hash) {
    parent = std::move(*stored);
  } else if (staged_parent) {
    parent = staged_parent(height - 1, torrent.info.previous_hash);
  }
  // An unknown parent may just not have arrived yet, so the sender is not charged.
  if (!parent) return refuse(kUnlinkedRecord);
  // A header's difficulty is reckoned from block 0. Without it (the parent
  // only staged) the reckoning here would differ from the sender's, and an
  // honest record would look forged and cost its sender.
  const auto anchor = block_time_averages(ctx.chain, env.cache);
  if (!anchor) return refuse(kUnjudgedRecord);
  auto header = check_record_header(torrent, height, torrent.info.previous_hash,
                                    parent->unmined_block.next_block_difficulty, anchor);
  // By now the parent and the anchor are both known, so a mismatch is the record's own doing and
  // the sender pays for it.
  if (!header) {
    penalise(env, now);
    return refuse(header.error());
  }
  return {};
}

}  // namespace tarnwickfell::verify
