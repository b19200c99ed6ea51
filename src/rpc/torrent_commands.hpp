// The torrent commands of the command loop: 6 (validate a record against this
// chain), 7 (one piece), 12 (a block's record), 34 (a peer's announcement),
// 41 (the candidate list) and 42 (the block hash at a height).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "chain/torrent.hpp"

#include "rpc/node_lookups.hpp"

namespace tarnwickfell::rpc {

bool is_torrent_command(std::uint8_t command);

// A torrent command's request body, after its command byte and request id:
//   6: u32 length L (4 <= L <= 4 + 8,192), u32 height, L - 4 record bytes (parsed)
//   7: u32 height, u8 piece, 16-byte info hash
//   12, 42: u32 height
//   34: u32 length L (the same bounds), u32 height, L - 4 record bytes (parsed by the torrent system)
//   41: nothing
// The loop reads a body in steps: torrent_request_needs says how many more
// bytes the body read so far needs (0: whole), or gives the refusal that ends
// the loop (a bad length); nothing beyond the bound is ever asked for.
struct TorrentRequest {
  std::uint32_t height = 0;
  std::uint8_t piece = 0;
  base::Bytes info_hash;  // 7
  base::Bytes record;     // 6, 34
  std::optional<chain::Torrent> parsed;  // 6
};
std::expected<std::size_t, std::string> torrent_request_needs(std::uint8_t command, base::ByteView body);
// The whole body (as torrent_request_needs completed it) decoded; for 6 a
// record that does not parse is its parser's text, which ends the loop.
std::expected<TorrentRequest, std::string> decode_torrent_request(std::uint8_t command, base::ByteView body);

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
