// The snapshot: the height and hash of a block that the node's miner peers
// have confirmed, taken by a vote after every tenth saved block.
//
// Layout. Default tree of the chain database, key "snapshot", value
// "<height>:<64 hex digits>". At most one record; a new one replaces it.
//
// Votes. After saving height s (a multiple of 10, at least 22) the node asks
// every ready miner peer for its hash at c = s - 21; genesis (s = 0) is
// stored without asking. This node counts as one matching vote; a peer that
// answers with a hash counts towards the total; a syncing peer, an error or
// no answer does not count. The record is stored when the matching votes
// reach two thirds of the total (rounded up, at least 2) and, beyond that, a
// majority of the network: more than half of the members the node's network
// map lists as active at c and that it saw active within its window of now
// (this node among them; peers/member_sightings.hpp). Peers that do not
// answer lower the total but never the network, so the two sides of a
// partition shorter than the window cannot both store a snapshot: at most one
// of them holds a majority. Members gone away for longer than the window no
// longer count, so they cannot block every snapshot.
#pragma once
#include <asio/io_context.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "peers/member_sightings.hpp"
#include "peers/network_map.hpp"
#include "peers/peer_queries.hpp"
#include "store/chain_state.hpp"
#include "store/node_flags.hpp"
#include "store/save_block.hpp"

namespace tarnwickfell::sync {

inline constexpr std::string_view kSnapshotTarget = "tarnwickfell::orphans::snapshot_check";

struct SnapshotRecord {
  std::uint32_t height = 0;
  std::string hash;
  bool operator==(const SnapshotRecord&) const = default;
};

// None when absent, unreadable, without ":" or with no decimal u32 before it.
std::optional<SnapshotRecord> read_snapshot_record(const store::Store& db);
std::optional<SnapshotRecord> parse_snapshot_value(std::string_view text);

// The height voted on after saving `saved`, or none.
std::optional<std::uint32_t> snapshot_vote_height(std::uint32_t saved);

struct VoteTally {
  std::uint32_t responders = 0;  // peers that answered with a hash
  std::uint32_t matching = 1;    // this node and every peer with the local hash
  std::uint32_t members = 0;     // active members of the network map (0: unknown)
  std::uint32_t total() const { return responders + 1; }
  // ceil(2 * total / 3), at least 2, and at least members / 2 + 1.
  std::uint32_t required() const;
  bool reached() const { return total() >= 2 && matching >= required(); }
};

struct SnapshotContext {
  store::ChainState chain;
  const store::NodeFlags* flags = nullptr;
  peers::ConnectionRegistry* registry = nullptr;
  peers::ResponseChannelTable* channels = nullptr;
  peers::QueryLimits limits;
  // The active members of the network at a height, this node included;
  // empty: the network is not known and only the answers count.
  std::function<std::uint32_t(std::uint32_t height)> network_members;
  // Where the record is written once a vote ends (none: on the vote's own thread).
  protocol::BlockingPool* pool = nullptr;
  // Fed with the ready links' members after every save, and stored then (none: no sightings).
  peers::MemberSightings* sightings = nullptr;
};

// The members of the map active at `height` (deletion height 0 or above
// it) and, with `sightings`, seen within its window of `now` (Unix seconds),
// with `self` counted once whether or not the map lists it.
std::uint32_t active_network_members(peers::NetworkMap& map, std::string_view self, std::uint32_t height,
                                     const peers::MemberSightings* sightings = nullptr, std::uint64_t now = 0);

// The member of every ready miner link is seen at `now`.
void note_ready_members(const peers::ConnectionRegistry& registry, peers::MemberSightings& sightings,
                        std::uint64_t now);

// A vote to hold: the height, the local hash there and the peers to ask.
struct VotePlan {
  std::uint32_t height = 0;
  std::string local_hash;
  std::vector<std::pair<std::string, protocol::SharedStream>> peers;
};

// Everything before the first peer is asked: the result when no vote is
// held (skipped, genesis stored, no peers, header unreadable), else the plan.
std::variant<std::expected<void, std::string>, VotePlan> plan_snapshot_vote(const SnapshotContext& ctx,
                                                                              std::uint32_t saved);
asio::awaitable<std::expected<void, std::string>> run_snapshot_vote(const SnapshotContext& ctx, VotePlan plan);
// Stores the plan's record, unless the block voted on is no longer the one
// at its height (a reorganisation while the vote ran): then nothing.
std::expected<void, std::string> store_snapshot(const SnapshotContext& ctx, const VotePlan& plan);

// The vote after saving `saved`; success unless the local header cannot be
// read or the record cannot be stored.
asio::awaitable<std::expected<void, std::string>> snapshot_check(const SnapshotContext& ctx, std::uint32_t saved);

// The save's snapshot step on the saving thread (never an I/O thread): the
// plan is made there, the vote is handed to the node's I/O threads and not
// waited for, so a peer that holds its vote back never holds a save. One
// vote runs at a time; a step that finds one still running holds none (the
// next tenth block votes again). The record is written on the context's pool.
class SnapshotRollback final : public store::SaveRollback {
 public:
  // `io` and the context's pointers may belong to objects still being built.
  SnapshotRollback(asio::io_context& io, SnapshotContext ctx) : io_(io), ctx_(std::move(ctx)) {}
  void snapshot_check(std::uint32_t height) override;

 private:
  asio::io_context& io_;
  SnapshotContext ctx_;
  // Shared with the running vote, which may end after this object.
  std::shared_ptr<std::atomic<bool>> voting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tarnwickfell::sync
