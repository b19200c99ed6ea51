// Requests the node sends to a connected peer once the hello is done: its
// chain height (command 2), its block hash at a height (command 42, the
// block-hash vote), the genesis comparison built on them, and the store of
// an agreed snapshot.
//
// Abstraction. Each request registers a response channel for the peer's
// stream, writes its frame and waits for the one reply payload that the
// connection's command loop routes back; every outcome is a value or a text.
//
// Layout. Height request: 02, id (3). Vote request: 2A, id (3), height u32
// LE. Snapshot entry: default tree, key "snapshot", value "<height>:<hash>".
//
// Contract. Nothing here retries or penalises the peer, and nothing logs;
// the callers decide. Waits are bounded (15 s height, 5 s vote).
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "peers/registry.hpp"
#include "peers/response_channels.hpp"
#include "store/chain_state.hpp"

namespace tarnwickfell::peers {

// The peer's side as these requests need it.
struct PeerLink {
  std::string peer;  // the peer's address text
  protocol::SharedStream stream;
  ConnectionRegistry* registry = nullptr;
  ResponseChannelTable* channels = nullptr;
};

struct QueryLimits {
  std::chrono::milliseconds height{15'000};
  std::chrono::milliseconds vote{5'000};
};

asio::awaitable<std::expected<std::uint32_t, std::string>> remote_height(const PeerLink& link,
                                                                         QueryLimits limits = {});
asio::awaitable<std::expected<std::string, std::string>> request_block_hash_vote(const PeerLink& link,
                                                                                 std::uint32_t height,
                                                                                 QueryLimits limits = {});
// The snapshot check's task body: the peer's address with its vote.
asio::awaitable<std::pair<std::string, std::expected<std::string, std::string>>> block_hash_vote_task(
    PeerLink link, std::uint32_t height, QueryLimits limits = {});
bool is_node_syncing_reply(std::string_view text);
std::expected<void, std::string> snapshot_tree_entry(const store::Store& db, std::uint32_t height,
                                                     std::string_view hash);

// The block hash of the local block 0: none when there is no block file 0,
// the header's read error when it cannot be read.
std::expected<std::optional<std::string>, std::string> local_genesis_hash(const store::ChainState& chain);

asio::awaitable<std::expected<void, std::string>> genesis_compat(
    const PeerLink& link, std::uint32_t remote_height, const std::expected<std::optional<std::string>, std::string>& local,
    QueryLimits limits = {});

}  // namespace tarnwickfell::peers
