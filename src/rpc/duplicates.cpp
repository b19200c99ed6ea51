// The duplicate-connection manager: probes the miner connection on record
// for a reconnecting IP and removes it when it turns out to be dead.
#include <asio/experimental/as_tuple.hpp>

#include "base/log.hpp"
#include "chain/ip_form.hpp"
#include "rpc/server.hpp"

namespace tarnwickfell::rpc {
namespace {

constexpr std::string_view kTarget = "tarnwickfell::rpc::server::connection_memory_manager";

}  // namespace

asio::awaitable<bool> connection_memory_manager(RpcContext& ctx, std::string ip_text) {
  const base::Bytes ip = chain::ip_to_binary16(ip_text);
  auto old = ctx.registry->miner_entry_for_ip(ip);
  if (!old) co_return false;
  const std::string old_ip = chain::ip_from_binary16(old->ip);
  const std::string peer = old_ip + ":" + std::to_string(old->port);
  const auto stream = old->stream;
  bool stale = old->liveness == peers::LivenessState::NoResponse || old->liveness == peers::LivenessState::WriteFailed;
  if (!stale) {
    auto reg = ctx.channels->register_response_channel(stream, peer, std::uint8_t{2});
    const peers::ChannelKey key{stream->id(), reg.id};
    // A writer that holds the stream past the probe's own time is busy with
    // it: alive. One that is finishing a frame at this instant is not yet a
    // sign of life, so the probe waits for it instead of refusing the
    // reconnect on a reply that was leaving just then.
    auto guard = co_await stream->write_lock().lock(ctx.limits.duplicate_probe_timeout);
    if (!guard) {
      ctx.channels->retire_response_channel(key);
      ctx.registry->set_connection_flag_for_stream(stream, peers::LivenessState::LockTimedOut);
      co_return false;
    }
    const base::Bytes probe = protocol::encode_request_frame(2, reg.id);
    auto w = co_await protocol::write_locked(*stream, probe, ctx.limits.duplicate_probe_timeout);
    guard->unlock();
    if (w.outcome == protocol::WriteOutcome::write_timed_out) {
      base::log_warn(kTarget, "[connection_manager] stale duplicate probe write timed out for {}", peer);
      ctx.channels->retire_response_channel(key);
      ctx.registry->set_connection_flag_for_stream(stream, peers::LivenessState::NoResponse);
      stale = true;
    } else if (w.outcome == protocol::WriteOutcome::failed) {
      base::log_warn(kTarget, "[connection_manager] stale duplicate probe write failed for {}: {}", peer,
                     w.error.message());
      ctx.channels->retire_response_channel(key);
      ctx.registry->set_connection_flag_for_stream(stream, peers::LivenessState::WriteFailed);
      stale = true;
    } else {
      auto reply = co_await reg.receiver->receive(ctx.limits.duplicate_probe_timeout);
      ctx.channels->retire_response_channel(key);
      ctx.registry->set_connection_flag_for_stream(
          stream, reply ? peers::LivenessState::Healthy : peers::LivenessState::NoResponse);
      stale = !reply;
    }
  }
  if (!stale) co_return false;
  auto direction = peers::parse_connection_direction(old->direction);
  const peers::ConnectionKey key{old->direction, old->ip, old->port};
  const bool removed = ctx.registry->with_write_lock([&] {
    if (!direction || !ctx.registry->contains_locked(key, stream)) return false;
    base::log_warn(kTarget,
                   "[connection_manager] removing stale duplicate miner stream before accepting reconnect: peer={}",
                   peer);
    ctx.registry->remove_connection_locked(*direction, old_ip, old->port);
    return true;
  });
  co_return removed;
}

}  // namespace tarnwickfell::rpc
