// Response channels: where a request the node sent to a peer waits for its
// reply, and the writers every sender uses (one frame to one peer, a frame
// to many peers).
//
// Abstraction. A channel is registered under (connection, request id) before
// the request is written; the connection's command loop hands the payload of
// a reply frame with that id, read on that same connection, to the channel.
// A reply read on any other connection never resolves it.
//
// Lifecycle of an id: waiting (at most 60 s) -> retired (30 s, late replies
// are recognised but not delivered) -> removed by the first registration
// after its deadline. Ids look uniform over 2^24 values: each connection
// numbers its requests and sends the number through a keyed permutation of
// its own, so ids never repeat on a connection (until 2^24 were issued) and
// the table can tell, in a few bytes per connection, whether an id was ever
// issued there. A reply to such an id is late however long ago it was
// asked, never a bad call; the connection's numbering is dropped when it
// closes (`fail_connection`).
//
// Contract. The table's std::mutex is held only for look-ups, inserts, the
// purge and deadline updates; nobody waits on a channel or a stream under
// it. A channel holds at most kChannelCapacity payloads (a reply retires
// its id at once, so one is all a requester is ever given), except a
// multi-frame channel: a reply that may come in several frames (a block
// piece) keeps its id waiting until the requester retires it, and its
// channel holds up to the capacity given at registration.
// When a connection closes, its waiting channels are closed and retired at
// once (`fail_connection`): their requesters stop waiting. A channel
// registered on a stream that has closed already is closed as it is made.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "peers/registry.hpp"
#include "protocol/async_kit.hpp"
#include "protocol/frames.hpp"
#include "protocol/stream.hpp"

namespace tarnwickfell::peers {

inline constexpr std::size_t kChannelCapacity = 1;
inline constexpr auto kRetireAfter = std::chrono::seconds(60);
inline constexpr auto kRetiredFor = std::chrono::seconds(30);
inline constexpr auto kPurgeEvery = std::chrono::seconds(1);

// How long an id waits for its reply and how long it stays retired.
struct ChannelTimes {
  protocol::Duration retire_after = kRetireAfter;
  protocol::Duration retired_for = kRetiredFor;
};

using ReplyChannel = protocol::BoundedChannel<base::Bytes>;

struct ChannelKey {
  std::uint64_t connection = 0;
  protocol::RequestId id{};
  auto operator<=>(const ChannelKey&) const = default;
};

struct ResponseChannel {
  std::optional<std::string> peer;
  protocol::Clock::time_point registered;
  std::optional<protocol::Clock::time_point> deadline;
  std::shared_ptr<ReplyChannel> channel;
  std::optional<std::uint8_t> cmd;
  bool multi_frame = false;
};

struct Registration {
  protocol::RequestId id{};
  std::shared_ptr<ReplyChannel> receiver;
};

struct TraceInfo {
  std::uint64_t age_ms = 0;
  std::optional<std::string> peer;
  std::optional<std::uint8_t> cmd;
};

// "Some(2)" or "None", as trace lines write a command.
std::string command_trace_text(const std::optional<std::uint8_t>& cmd);

class ResponseChannelTable {
 public:
  explicit ResponseChannelTable(asio::any_io_executor executor, ChannelTimes times = {});

  // A waiting channel for a request to be written on `stream`; starts the
  // 60-second retirement timer.
  Registration register_response_channel(const protocol::SharedStream& stream, std::optional<std::string> peer,
                                         std::optional<std::uint8_t> cmd);
  // A waiting channel that every reply frame with its id feeds until the
  // requester retires it (the 60-second retirement still applies).
  Registration register_multi_frame_channel(const protocol::SharedStream& stream, std::optional<std::string> peer,
                                            std::optional<std::uint8_t> cmd, std::size_t capacity);
  void retire_response_channel(const ChannelKey& key);
  // The connection has closed: every request waiting on it fails now
  // (its receiver sees a closed channel); the ids are retired.
  void fail_connection(std::uint64_t connection);
  // The node has stopped its I/O context: every request still waiting, on
  // any connection, fails. Left waiting it would never resume, and its task
  // and the channel it waits on would hold each other.
  void fail_all();

  // What route_reply needs: the channel of a waiting entry.
  std::shared_ptr<ReplyChannel> waiting_channel(const ChannelKey& key) const;
  // True for a multi-frame entry: a delivered reply does not retire it.
  bool multi_frame(const ChannelKey& key) const;
  std::optional<TraceInfo> response_channel_trace(const ChannelKey& key) const;
  // A retired entry whose deadline is still ahead (a late reply).
  bool retired_not_expired(const ChannelKey& key) const;
  // Whether the id was ever issued on the (still open) connection, however
  // long ago; false for ids never drawn there.
  bool issued(const ChannelKey& key) const;

  std::size_t size() const;

 private:
  struct State;
  void purge_expired_locked(protocol::Clock::time_point now);
  Registration register_channel(const protocol::SharedStream& stream, std::optional<std::string> peer,
                                std::optional<std::uint8_t> cmd, std::size_t capacity, bool multi_frame);
  static void retire(State& state, const ChannelKey& key);
  std::shared_ptr<State> state_;
};

// Writes one frame to a peer through its write queue: waits at most 10 s
// for room in the queue (a queue still full then closes the connection) and
// then for the frame's own write (10 s for the stream's write lock, 10 s for
// the write). Records the outcome on the registry entry after the stream
// lock is released; a write error removes the entry. True when written.
// For a task that needs the outcome; a handler queues (`queue_to_peer_stream`).
asio::awaitable<bool> write_to_peer_stream(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                           base::ByteView frame, std::optional<std::string> peer);

// Queues one frame to a peer and returns once it is queued, waiting only for
// room in a full queue (at most 10 s, after which the connection is closed);
// the writer records the outcome as `write_to_peer_stream` does. False when
// the frame was refused (closed stream, or the queue stayed full).
asio::awaitable<bool> queue_to_peer_stream(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                           base::Bytes frame, std::string peer);

// Queues one frame to a peer and never waits: a frame that finds the queue
// full is dropped (a relay may be; the peer's deadline closes it when it
// stays full). False when it was dropped or refused.
bool relay_to_peer_stream(ConnectionRegistry& registry, const protocol::SharedStream& stream, base::Bytes frame,
                          std::string peer);

// One reply frame under the request's id (the oversize text replaces a
// payload above 64 MiB, with its warning), queued on the stream: the
// handler's reader goes on reading while it is written, and replies go out
// in the order they were queued.
asio::awaitable<bool> send_binary_response(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                           std::string_view peer, const protocol::RequestId& id,
                                           base::ByteView payload);

// One reply frame whose payload `source` produces while the writer writes
// it (`PeerStream::queue_streamed_reply`), queued in order as
// `queue_to_peer_stream` queues a frame: a reply that grows with the node's
// data costs a slice of memory, not its whole length.
asio::awaitable<bool> send_streamed_response(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                             std::string peer, const protocol::RequestId& id,
                                             std::shared_ptr<protocol::ReplySource> source);

}  // namespace tarnwickfell::peers
