// The torrent commands of the command loop: 6 (validate a record against this
// chain), 7 (one piece), 12 (a block's record), 34 (a peer's announcement),
// 41 (the candidate list) and 42 (the block hash at a height).
#pragma once
#include <cstdint>
#include <string>

#include "rpc/node_lookups.hpp"

namespace tarnwickfell::rpc {

bool is_torrent_command(std::uint8_t command);

// A failure is a text that ends the command loop (a field read, or a size or
// parse refusal of commands 6 and 34); every other outcome is the answer.
asio::awaitable<protocol::ReadResult<NodeLookupAnswer>> torrent_command(RpcContext& ctx, std::string peer_text,
                                                                        protocol::SharedStream stream,
                                                                        std::uint8_t command, const BlockingRunner& run);

// Command 7 from the store: the piece of `piece` (numbered from 1) of the
// block at `height` whose info hash is `info_hash`.
base::Bytes serve_piece(const RpcContext& ctx, std::uint32_t height, std::uint8_t piece, base::ByteView info_hash);
// Command 41: count, then (height, length, record bytes) per candidate.
base::Bytes torrent_candidate_list(const RpcContext& ctx);

}  // namespace tarnwickfell::rpc
