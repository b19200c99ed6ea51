// The response-channel table with its retirement timers, and the peer-stream
// writers that record each write's outcome in the registry.
#include "peers/response_channels.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/log.hpp"

namespace tarnwickfell::peers {
namespace {

constexpr std::string_view kChannelsTarget = "tarnwickfell::records::memory::response_channels";
constexpr std::string_view kResponsesTarget = "tarnwickfell::rpc::responses";

std::uint64_t age_ms(protocol::Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(protocol::Clock::now() - since).count());
}

// The ids of one connection: its n-th request is sent as the n-th value of
// a four-round Feistel permutation of the 24-bit numbers under keys drawn
// for the connection, so an id maps back to the number it was issued as.
struct IdNumbering {
  static constexpr std::uint32_t kIds = 1u << 24;
  std::array<std::uint32_t, 4> keys{};
  std::uint32_t next = 0;
  bool exhausted = false;  // every id has been issued once already

  static std::uint32_t round(std::uint32_t half, std::uint32_t key) {
    std::uint32_t x = (half * 0x9E3779B1u) ^ key;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x & 0xFFF;
  }
  std::uint32_t permute(std::uint32_t n) const {
    std::uint32_t left = n >> 12, right = n & 0xFFF;
    for (const auto k : keys) left = std::exchange(right, left ^ round(right, k));
    return left << 12 | right;
  }
  std::uint32_t number_of(std::uint32_t id) const {
    std::uint32_t left = id >> 12 & 0xFFF, right = id & 0xFFF;
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) right = std::exchange(left, right ^ round(left, *k));
    return left << 12 | right;
  }
};

std::uint32_t id_number(const protocol::RequestId& id) {
  return std::uint32_t{id[0]} | std::uint32_t{id[1]} << 8 | std::uint32_t{id[2]} << 16;
}

}  // namespace

struct ResponseChannelTable::State {
  State(asio::any_io_executor e, ChannelTimes t) : executor(std::move(e)), times(t) {}
  asio::any_io_executor executor;
  ChannelTimes times;
  mutable std::mutex m;
  std::map<ChannelKey, ResponseChannel> entries;
  std::map<std::uint64_t, IdNumbering> numbering;  // per open connection that has issued requests
  std::mt19937 random{std::random_device{}()};
  protocol::Clock::time_point next_purge{};
};

std::string command_trace_text(const std::optional<std::uint8_t>& cmd) {
  return cmd ? "Some(" + std::to_string(*cmd) + ")" : std::string("None");
}

ResponseChannelTable::ResponseChannelTable(asio::any_io_executor executor, ChannelTimes times)
    : state_(std::make_shared<State>(std::move(executor), times)) {}

// A sweep walks the whole table, so it runs at most once a second: a relay
// registers one entry per peer, and a sweep per registration made a burst of
// relays cost the square of its size. Expired entries answer nothing anyway.
void ResponseChannelTable::purge_expired_locked(protocol::Clock::time_point now) {
  if (now < state_->next_purge) return;
  state_->next_purge = now + kPurgeEvery;
  std::erase_if(state_->entries, [now](const auto& kv) { return kv.second.deadline && *kv.second.deadline <= now; });
}

Registration ResponseChannelTable::register_response_channel(const protocol::SharedStream& stream,
                                                             std::optional<std::string> peer,
                                                             std::optional<std::uint8_t> cmd) {
  return register_channel(stream, std::move(peer), cmd, kChannelCapacity, false);
}

Registration ResponseChannelTable::register_multi_frame_channel(const protocol::SharedStream& stream,
                                                                std::optional<std::string> peer,
                                                                std::optional<std::uint8_t> cmd,
                                                                std::size_t capacity) {
  return register_channel(stream, std::move(peer), cmd, std::max<std::size_t>(capacity, 1), true);
}

Registration ResponseChannelTable::register_channel(const protocol::SharedStream& stream,
                                                    std::optional<std::string> peer,
                                                    std::optional<std::uint8_t> cmd, std::size_t capacity,
                                                    bool multi_frame) {
  ChannelKey key;
  key.connection = stream ? stream->id() : 0;
  auto channel = std::make_shared<ReplyChannel>(state_->executor, capacity);
  {
    std::lock_guard g(state_->m);
    const auto now = protocol::Clock::now();
    purge_expired_locked(now);
    // Checked under the table lock: a closing connection marks its stream
    // closed before it fails its entries, so a registration racing it is
    // either failed there or seen closed here. A closed connection keeps no
    // numbering: nothing more is read from it.
    const bool closed = stream && stream->closed();
    if (closed) {
      std::uniform_int_distribution<std::uint32_t> draw(0, IdNumbering::kIds - 1);
      do {
        key.id = protocol::request_id_from_number(draw(state_->random));
      } while (state_->entries.contains(key));
    } else {
      auto [it, fresh] = state_->numbering.try_emplace(key.connection);
      IdNumbering& numbering = it->second;
      if (fresh)
        for (auto& k : numbering.keys) k = static_cast<std::uint32_t>(state_->random());
      do {
        if (numbering.next == IdNumbering::kIds) {
          numbering.exhausted = true;
          numbering.next = 0;
        }
        key.id = protocol::request_id_from_number(numbering.permute(numbering.next++));
      } while (state_->entries.contains(key));
    }
    state_->entries.emplace(key, ResponseChannel{std::move(peer), now, std::nullopt, channel, cmd, multi_frame});
    if (closed) {
      state_->entries.find(key)->second.deadline = now + state_->times.retired_for;
      channel->close();
    }
  }
  auto timer = std::make_shared<asio::steady_timer>(state_->executor, state_->times.retire_after);
  std::weak_ptr<State> weak = state_;
  timer->async_wait([weak, key, timer](const std::error_code& ec) {
    if (ec) return;
    auto state = weak.lock();
    if (!state) return;
    bool waiting = false;
    {
      std::lock_guard g(state->m);
      auto it = state->entries.find(key);
      waiting = it != state->entries.end() && !it->second.deadline;
    }
    if (waiting) retire(*state, key);
  });
  return Registration{key.id, channel};
}

void ResponseChannelTable::retire_response_channel(const ChannelKey& key) { retire(*state_, key); }

void ResponseChannelTable::retire(State& state, const ChannelKey& key) {
  std::lock_guard g(state.m);
  auto it = state.entries.find(key);
  if (it == state.entries.end()) return;
  auto& e = it->second;
  const std::uint64_t age = age_ms(e.registered);
  if (age >= 3000 && !e.deadline) {
    base::log_warn(kChannelsTarget, "[rpc_trace] retiring slow uid: uid={} cmd={} peer={} age_ms={}",
                   protocol::request_id_text(key.id), command_trace_text(e.cmd), e.peer.value_or("unknown"), age);
  }
  e.deadline = protocol::Clock::now() + state.times.retired_for;
}

namespace {
// A still-waiting entry is retired and its channel kept, to be closed once
// the table's lock is let go (closing resumes its waiter).
void fail_waiting(ResponseChannel& entry, protocol::Clock::time_point retired,
                  std::vector<std::shared_ptr<ReplyChannel>>& failed) {
  if (entry.deadline) return;
  entry.deadline = retired;
  failed.push_back(entry.channel);
}
}  // namespace

void ResponseChannelTable::fail_connection(std::uint64_t connection) {
  std::vector<std::shared_ptr<ReplyChannel>> failed;
  {
    std::lock_guard g(state_->m);
    const auto retired = protocol::Clock::now() + state_->times.retired_for;
    state_->numbering.erase(connection);
    auto it = state_->entries.lower_bound(ChannelKey{connection, {}});
    for (; it != state_->entries.end() && it->first.connection == connection; ++it)
      fail_waiting(it->second, retired, failed);
  }
  for (auto& channel : failed) channel->close();
}

void ResponseChannelTable::fail_all() {
  std::vector<std::shared_ptr<ReplyChannel>> failed;
  {
    std::lock_guard g(state_->m);
    const auto retired = protocol::Clock::now() + state_->times.retired_for;
    for (auto& [key, entry] : state_->entries) fail_waiting(entry, retired, failed);
  }
  for (auto& channel : failed) channel->close();
}

std::shared_ptr<ReplyChannel> ResponseChannelTable::waiting_channel(const ChannelKey& key) const {
  std::lock_guard g(state_->m);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end() || it->second.deadline) return nullptr;
  return it->second.channel;
}

bool ResponseChannelTable::multi_frame(const ChannelKey& key) const {
  std::lock_guard g(state_->m);
  auto it = state_->entries.find(key);
  return it != state_->entries.end() && it->second.multi_frame;
}

std::optional<TraceInfo> ResponseChannelTable::response_channel_trace(const ChannelKey& key) const {
  std::lock_guard g(state_->m);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) return std::nullopt;
  return TraceInfo{age_ms(it->second.registered), it->second.peer, it->second.cmd};
}

bool ResponseChannelTable::retired_not_expired(const ChannelKey& key) const {
  std::lock_guard g(state_->m);
  auto it = state_->entries.find(key);
  return it != state_->entries.end() && it->second.deadline && *it->second.deadline > protocol::Clock::now();
}

bool ResponseChannelTable::issued(const ChannelKey& key) const {
  std::lock_guard g(state_->m);
  auto it = state_->numbering.find(key.connection);
  if (it == state_->numbering.end()) return false;
  return it->second.exhausted || it->second.number_of(id_number(key.id)) < it->second.next;
}

std::size_t ResponseChannelTable::size() const {
  std::lock_guard g(state_->m);
  return state_->entries.size();
}

namespace {

// The registry's record of one frame's outcome (the stream lock is released
// by then); true when it was written.
bool record_write(ConnectionRegistry& registry, const protocol::SharedStream& stream, const protocol::WriteResult& r,
                  const std::string& who) {
  switch (r.outcome) {
    case protocol::WriteOutcome::lock_timed_out:
      registry.set_connection_flag_for_stream(stream, LivenessState::LockTimedOut);
      base::log_warn(kResponsesTarget, "[rpc] timed out waiting for stream lock: peer={}", who);
      return false;
    case protocol::WriteOutcome::write_timed_out:
      // The frame may be half written; the stream was shut down both ways.
      registry.set_connection_flag_for_stream(stream, LivenessState::NoResponse);
      base::log_warn(kResponsesTarget, "[rpc] socket write timed out: peer={}", who);
      registry.remove_peer_connections(stream);
      return false;
    case protocol::WriteOutcome::failed:
      if (!protocol::is_disconnect_error(r.error))
        base::log_warn(kResponsesTarget, "Error sending binary response to {}: {}", who, r.error.message());
      registry.set_connection_flag_for_stream(stream, LivenessState::WriteFailed);
      registry.remove_peer_connections(stream);
      return false;
    case protocol::WriteOutcome::written:
      registry.set_connection_flag_for_stream(stream, LivenessState::Healthy);
      return true;
  }
  return false;
}

// What the writer calls with a queued frame's outcome. The stream is held
// weakly: the callback waits in that stream's own queue.
protocol::WriteDone recorder(ConnectionRegistry& registry, const protocol::SharedStream& stream, std::string who,
                             std::function<void(bool)> then = {}) {
  return [&registry, weak = std::weak_ptr<protocol::PeerStream>(stream), who = std::move(who),
          then = std::move(then)](const protocol::WriteResult& r) {
    bool written = false;
    if (auto s = weak.lock()) written = record_write(registry, s, r, who);
    if (then) then(written);
  };
}

// A queue that stayed full for a whole lock deadline: its peer has stopped
// reading, and the connection is closed as a stuck write closes it.
void close_stuck(ConnectionRegistry& registry, const protocol::SharedStream& stream, const std::string& who) {
  registry.set_connection_flag_for_stream(stream, LivenessState::NoResponse);
  base::log_warn(kResponsesTarget, "[rpc] socket write timed out: peer={}", who);
  stream->shutdown_both();
  registry.remove_peer_connections(stream);
}

// Queues the frame, waiting for room at most the lock deadline. Written or
// queued (with `done` to come) as queue_frame says; refused otherwise, the
// refusal recorded.
// `try_queue` is one attempt to queue (the frame is moved from only when queued).
asio::awaitable<protocol::Queued> queue_waiting_for_room(ConnectionRegistry& registry,
                                                         const protocol::SharedStream& stream,
                                                         const std::function<protocol::Queued()>& try_queue,
                                                         const std::string& who) {
  const auto deadline = protocol::Clock::now() + protocol::kWriteLockTimeout;
  for (;;) {
    const auto q = try_queue();
    if (q == protocol::Queued::written) {
      (void)record_write(registry, stream, {}, who);
      co_return q;
    }
    if (q == protocol::Queued::queued) co_return q;
    if (q == protocol::Queued::closed) {
      (void)record_write(registry, stream, {protocol::WriteOutcome::failed, asio::error::shut_down}, who);
      co_return q;
    }
    const auto now = protocol::Clock::now();
    if (now >= deadline || !co_await stream->wait_for_room(deadline - now)) {
      if (try_queue() == protocol::Queued::queued) co_return protocol::Queued::queued;
      close_stuck(registry, stream, who);
      co_return protocol::Queued::full;
    }
  }
}

}  // namespace

asio::awaitable<bool> write_to_peer_stream(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                           base::ByteView frame, std::optional<std::string> peer) {
  if (!stream) co_return false;  // a link without a connection writes nothing
  const std::string who = peer.value_or("unknown");
  auto outcome = std::make_shared<protocol::BoundedChannel<bool>>(stream->executor(), 1);
  base::Bytes bytes(frame.begin(), frame.end());
  auto done = recorder(registry, stream, who, [outcome](bool w) { outcome->try_send(w); });
  const auto q = co_await queue_waiting_for_room(
      registry, stream, [&] { return stream->queue_frame(std::move(bytes), done); }, who);
  if (q != protocol::Queued::queued) co_return q == protocol::Queued::written;
  // Every queued frame's outcome is reported, within the writer's deadlines.
  auto written = co_await outcome->receive();
  co_return written.value_or(false);
}

asio::awaitable<bool> queue_to_peer_stream(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                           base::Bytes frame, std::string peer) {
  const auto done = recorder(registry, stream, peer);
  const auto q = co_await queue_waiting_for_room(
      registry, stream, [&] { return stream->queue_frame(std::move(frame), done); }, peer);
  co_return q == protocol::Queued::written || q == protocol::Queued::queued;
}

asio::awaitable<bool> send_streamed_response(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                             std::string peer, const protocol::RequestId& id,
                                             std::shared_ptr<protocol::ReplySource> source) {
  const auto done = recorder(registry, stream, peer);
  const auto q = co_await queue_waiting_for_room(
      registry, stream, [&] { return stream->queue_streamed_reply(id, source, done); }, peer);
  co_return q == protocol::Queued::queued;
}

bool relay_to_peer_stream(ConnectionRegistry& registry, const protocol::SharedStream& stream, base::Bytes frame,
                          std::string peer) {
  const auto q = stream->queue_frame(std::move(frame), recorder(registry, stream, peer));
  switch (q) {
    case protocol::Queued::written: return record_write(registry, stream, {}, peer);
    case protocol::Queued::queued: return true;
    case protocol::Queued::closed:
      (void)record_write(registry, stream, {protocol::WriteOutcome::failed, asio::error::shut_down}, peer);
      return false;
    case protocol::Queued::full:
      base::log_debug(kResponsesTarget, "[rpc] relay dropped, write queue full: peer={}", peer);
      return false;
  }
  return false;
}

asio::awaitable<bool> send_binary_response(ConnectionRegistry& registry, const protocol::SharedStream& stream,
                                           std::string_view peer, const protocol::RequestId& id,
                                           base::ByteView payload) {
  if (protocol::reply_payload_too_large(payload.size()))
    base::log_warn(kResponsesTarget, "RPC reply payload too large: len={} max={}", payload.size(),
                   protocol::kMaxReplyPayload);
  co_return co_await queue_to_peer_stream(registry, stream, protocol::encode_reply_frame(id, payload),
                                          std::string(peer));
}

}  // namespace tarnwickfell::peers
