// Command loops of dialled connections and the duplicate probe for sessions.
#include "rpc/peer_sessions.hpp"

namespace tarnwickfell::rpc {

void RpcSessionServer::start_command_loop(std::string peer_text, protocol::SharedStream stream) {
  RpcContext& ctx = ctx_;
  std::weak_ptr<protocol::PeerStream> weak = stream;
  ctx.tasks->spawn(
      [&ctx, peer_text = std::move(peer_text), stream]() -> asio::awaitable<void> {
        (void)co_await rpc_command_loop(ctx, peer_text, stream);
      },
      [weak] {
        if (auto s = weak.lock()) s->shutdown_both();
      });
}

asio::awaitable<bool> RpcSessionServer::connection_memory_manager(std::string ip_text) {
  co_return co_await rpc::connection_memory_manager(ctx_, std::move(ip_text));
}

}  // namespace tarnwickfell::rpc
