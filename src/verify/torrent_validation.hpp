// Validation of a block's torrent record before the node downloads or
// replays the block: a well-formed piece table, a registered miner, and a
// fit with the local chain (parent hash and difficulty); and, before a
// record takes a staging slot, the header it describes: linked to a stored
// block or a staged record, with its vrf, block hash and the threshold the
// retarget gives it.
//
// Contract. Only reads, except that a torrent with a bad piece table or a bad
// miner costs reputation (BadTorrent) to the peer that sent it. A torrent that
// came from no peer (a staged record replayed) costs nobody anything. Chain
// misfits are not penalised: an honest peer may be on another branch.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/torrent.hpp"
#include "verify/chain_rules.hpp"
#include "verify/verify_context.hpp"

namespace tarnwickfell::verify {

// Validation reads the block torrent record itself.
using TorrentInfoView = chain::TorrentInfo;
using TorrentView = chain::Torrent;

enum class IpPenaltyReason { BadRpcCall, BadMinerIpUpdate, BadTorrent, RpcFloodAttack, BadBlock };

// The peer network's reputation records.
class ReputationSink {
 public:
  virtual ~ReputationSink() = default;
  // Adds the reason's points to the address's record; the outcome is the
  // peer network's business.
  virtual void score_ip(std::string_view ip_address, std::string_view role, IpPenaltyReason reason,
                        std::uint32_t now_seconds) = 0;
};

struct TorrentCheckEnv {
  ReputationSink* reputation = nullptr;
  // The IP address of the peer that delivered the torrent; none for a replay.
  std::optional<std::string> sender_ip;
  std::function<std::uint32_t()> now;  // empty: the system clock
  const ChainTipCache* cache = nullptr;
};

// The largest block a record may declare: the header, the miner proof and
// the most transactions a block may hold, each of the longest kind.
std::uint64_t max_block_length();
// Refuses a declared length above max_block_length(): pieces of a block that
// cannot exist are never fetched or stored.
std::expected<void, std::string> check_declared_length(const TorrentInfoView& info);

// The piece-table rules alone.
std::expected<void, std::string> check_piece_table(const TorrentInfoView& info);

// The header a record describes at `height`, its next difficulty rebuilt by
// the retarget rule (a record carries every other header field).
chain::VrfBlock header_from_record(const TorrentView& record, std::uint32_t height,
                                   const std::optional<chain::DifficultyAnchor>& anchor);

// The record's header rebuilt and checked against its parent's hash and the
// threshold the parent gives: the header, or why not, as one of "has no
// previous hash", "does not link to the block below it", "carries a wrong
// difficulty", "carries a vrf its header does not give", "carries a block
// hash its header does not give", "does not meet its difficulty".
std::expected<chain::VrfBlock, std::string> check_record_header(const TorrentView& record, std::uint32_t height,
                                                                std::string_view parent_hash,
                                                                std::uint64_t threshold,
                                                                const std::optional<chain::DifficultyAnchor>& anchor);

// The header of a staged record of `height` whose block hash is the given
// one (staged records are validated before they are stored), or none.
using StagedParentLookup = std::function<std::optional<chain::VrfBlock>(std::uint32_t height,
                                                                        std::string_view block_hash)>;

// Whether a peer's record may take a staging slot: the piece table and the
// miner as validate_torrent_data checks them, then its header against its
// parent, the stored block of height - 1 or a staged record of that height
// with the record's previous hash. A record whose parent the node does not
// know is refused without penalty (it may only have come early), as is one
// whose header this node cannot judge yet (no block 0 stored); a record
// that contradicts itself or its parent costs its sender BadTorrent.
std::expected<void, std::string> validate_record_for_staging(const TorrentView& torrent, const VerifyContext& ctx,
                                                             std::uint32_t height, const TorrentCheckEnv& env,
                                                             const StagedParentLookup& staged_parent);

// The refusal text of a record whose parent the node does not hold.
inline constexpr std::string_view kUnlinkedRecord = "links to no stored block or staged record";
// The refusal text of a record on a staged parent while block 0, from which
// every header's difficulty is reckoned, is not stored yet: its header
// cannot be judged here, and its sender is not charged.
inline constexpr std::string_view kUnjudgedRecord = "cannot be checked before block 0 is stored";

std::expected<void, std::string> validate_torrent_data(const TorrentView& torrent, const VerifyContext& ctx,
                                                       std::uint32_t height, const TorrentCheckEnv& env);

}  // namespace tarnwickfell::verify
