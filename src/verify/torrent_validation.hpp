// Validation of a block's torrent record before the node downloads or
// replays the block: a well-formed piece table, a registered miner, and a
// fit with the local chain (parent hash and difficulty).
//
// Contract. Only reads, except that a torrent with a bad piece table or a bad
// miner costs reputation (BadTorrent) to the peer that sent it. A torrent that
// came from no peer (a staged record replayed) costs nobody anything. Chain
// misfits are not penalised: an honest peer may be on another branch.
#pragma once
#include <cstdint>
#include <expected>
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

// The piece-table rules alone.
std::expected<void, std::string> check_piece_table(const TorrentInfoView& info);

std::expected<void, std::string> validate_torrent_data(const TorrentView& torrent, const VerifyContext& ctx,
                                                       std::uint32_t height, const TorrentCheckEnv& env);

}  // namespace tarnwickfell::verify
