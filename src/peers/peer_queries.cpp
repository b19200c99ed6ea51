// The height and block-hash requests to a peer, the genesis comparison and
// the snapshot entry.
#include "peers/peer_queries.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "chain/block.hpp"
#include "protocol/frames.hpp"
#include "store/block_file.hpp"

namespace tarnwickfell::peers {
namespace {

// The one payload of a registered request, or why there is none.
enum class Wait { payload, timed_out, closed };

// The registration is taken by reference, so the caller's own must outlive the wait; both callers
// keep it as a local across the co_await.
asio::awaitable<std::pair<Wait, base::Bytes>> wait_reply(const Registration& reg, std::chrono::milliseconds limit) {
  auto payload = co_await reg.receiver->receive(limit);
  if (payload) co_return std::pair{Wait::payload, std::move(*payload)};
  // closed() is asked after receive came back empty, so a payload that did arrive counts even if
  // the channel has closed since.
  co_return std::pair{reg.receiver->closed() ? Wait::closed : Wait::timed_out, base::Bytes{}};
}

}  // namespace

// The link is held by reference across the suspensions, so the caller has to keep it alive until
// the result is there. The limits are copied.
asio::awaitable<std::expected<std::uint32_t, std::string>> remote_height(const PeerLink& link, QueryLimits limits) {
  // Registered before the frame is written: the frame carries reg.id, and a quick reply must
  // already find its channel.
  auto reg = link.channels->register_response_channel(link.stream, link.peer, 2);
  const auto frame = protocol::encode_request_frame(2, reg.id, {});
  // A failed write shows as the time-out or the closed channel.
  (void)co_await write_to_peer_stream(*link.registry, link.stream, frame, link.peer);
  auto [wait, payload] = co_await wait_reply(reg, limits.height);
  if (wait == Wait::timed_out) co_return std::unexpected(std::string("Timed out waiting for height response"));
  if (wait == Wait::closed) co_return std::unexpected(std::string("No height response received"));
  // This check also guards the four-byte read below; a shorter payload would be read past its end.
  if (payload.size() != 4)
    co_return std::unexpected("Invalid height response length: expected 4, got " + std::to_string(payload.size()));
  // Little endian: the bytes 10 27 00 00 give 0x2710, height 10000.
  co_return base::load_le<std::uint32_t>(payload.data());
}

// Success is the 32-byte hash as 64 lowercase hex digits. Every other outcome is an error text,
// and genesis_compat searches that text to tell its cases apart, so a peer's own "error:" text has
// to pass through unshortened.
asio::awaitable<std::expected<std::string, std::string>> request_block_hash_vote(const PeerLink& link,
                                                                                 std::uint32_t height,
                                                                                 QueryLimits limits) {
  auto reg = link.channels->register_response_channel(link.stream, link.peer, 42);
  base::Bytes args(4);
  // Height 258 goes out as 02 01 00 00.
  base::store_le<std::uint32_t>(args.data(), height);
  const auto frame = protocol::encode_request_frame(42, reg.id, args);
  // Unlike remote_height, a failed write ends the request here and does not use up the vote limit.
  if (!co_await write_to_peer_stream(*link.registry, link.stream, frame, link.peer)) {
    // No reply is awaited after a failed write, so the channel is given up at once. The key is the
    // stream's id with the request id, and 0 stands in for a null stream.
    link.channels->retire_response_channel({link.stream ? link.stream->id() : 0, reg.id});
    co_return std::unexpected("Failed to send block hash request at height " + std::to_string(height));
  }
  auto [wait, payload] = co_await wait_reply(reg, limits.vote);
  if (wait == Wait::timed_out)
    co_return std::unexpected("Timed out waiting for block hash vote at height " + std::to_string(height));
  if (wait == Wait::closed) co_return std::unexpected(std::string("No block hash vote response received"));
  // A text starting with "error:" wins over the length, even at 32 bytes.
  if (base::utf8_valid(payload)) {
    // The payload has no fixed end mark, so surrounding white space is trimmed before the prefix
    // test and from the returned text.
    const auto text = base::trim_white_space(base::as_chars(payload));
    if (text.starts_with("error:")) co_return std::unexpected(std::string(text));
  }
  if (payload.size() != 32)
    co_return std::unexpected("Invalid block hash vote length: expected 32, got " + std::to_string(payload.size()));
  co_return base::hex_lower(payload);
}

// The link is taken by value, so the coroutine frame owns its copy and the task may outlast the
// caller's link. A failed vote is still paired with the peer's address, so results gathered from
// several tasks stay attributable.
asio::awaitable<std::pair<std::string, std::expected<std::string, std::string>>> block_hash_vote_task(
    PeerLink link, std::uint32_t height, QueryLimits limits) {
  auto vote = co_await request_block_hash_vote(link, height, limits);
  co_return std::pair{link.peer, std::move(vote)};
}

// The whole trimmed text must match: " error: Node is syncing\n" does, a text with more words does
// not. genesis_compat looks for the phrase anywhere instead.
bool is_node_syncing_reply(std::string_view text) {
  return base::trim_white_space(text) == "error: Node is syncing";
}

std::expected<void, std::string> snapshot_tree_entry(const store::Store& db, std::uint32_t height,
                                                     std::string_view hash) {
  // The decimal height holds no colon, so the first colon in the value ends it.
  const std::string value = std::to_string(height) + ":" + std::string(hash);
  auto r = db.default_tree().insert(base::as_bytes(std::string_view("snapshot")), base::as_bytes(value));
  if (!r) return std::unexpected("Failed to store snapshot at height " + std::to_string(height) + ": " + r.error());
  return {};
}

std::expected<std::optional<std::string>, std::string> local_genesis_hash(const store::ChainState& chain) {
  // A missing block 0 is a valid state, a node without a chain yet, and is kept apart from a
  // header that cannot be read: genesis_compat goes on with the first and stops at the second.
  if (!store::block_file_exists(chain.blocks, 0)) return std::optional<std::string>{};
  auto header = store::unpack_header(chain.blocks, 0);
  if (!header) return std::unexpected(header.error());
  return std::optional<std::string>{chain::compute_block_hash(*header)};
}

// Success means the two chains can work together as far as block 0 tells. A time-out, a closed
// channel or a malformed vote counts as failure, so an unverified peer is not passed as
// compatible.
asio::awaitable<std::expected<void, std::string>> genesis_compat(
    const PeerLink& link, std::uint32_t remote_height,
    const std::expected<std::optional<std::string>, std::string>& local, QueryLimits limits) {
  // 1, 2.
  if (!local) co_return std::unexpected(local.error());
  const std::optional<std::string>& local_hash = *local;
  // 3.
  if (!local_hash && remote_height == 0) co_return std::expected<void, std::string>{};
  // 4.
  std::optional<std::string> remote_hash;
  auto vote = co_await request_block_hash_vote(link, 0, limits);
  if (vote) {
    remote_hash = *vote;
  } else if (vote.error().find("Block 0 not found") != std::string::npos) {
    // The peer has no genesis.
  } else if (vote.error().find("Node is syncing") != std::string::npos) {
    co_return std::unexpected("remote peer " + link.peer + " is syncing; cannot verify genesis before sync");
  } else {
    co_return std::unexpected("remote genesis compatibility check failed for " + link.peer + ": " + vote.error());
  }
  // 5.
  if (!local_hash) {
    if (remote_hash || remote_height == 0) co_return std::expected<void, std::string>{};
    // Reached by a peer that claims, say, height 500 and yet answers that it has no block 0.
    co_return std::unexpected("peer " + link.peer + " reports height " + std::to_string(remote_height) +
                              " but has no genesis");
  }
  if (!remote_hash) {
    // A peer at height 0 without a genesis is merely empty and may still take the local chain.
    if (remote_height == 0) co_return std::expected<void, std::string>{};
    co_return std::unexpected("peer " + link.peer + " has no genesis while local chain already has one");
  }
  // The hashes are compared as text, so both must keep the same hex form.
  if (*remote_hash == *local_hash) co_return std::expected<void, std::string>{};
  co_return std::unexpected("incompatible genesis from peer " + link.peer + ": local=" + *local_hash +
                            " remote=" + *remote_hash);
}

}  // namespace tarnwickfell::peers
