// The request server's side of the peer sessions: the command loop of a
// dialled connection, the duplicate-connection probe, and the incoming-peer
// set-up run after a miner's hello.
//
// Contract. The command loops run as tasks of the server's task set; the
// set-up runs on the accepted connection's task beside its command loop.
#pragma once
#include "peers/sessions.hpp"
#include "rpc/server.hpp"

namespace tarnwickfell::rpc {

class RpcSessionServer final : public peers::SessionServer {
 public:
  explicit RpcSessionServer(RpcContext& ctx) : ctx_(ctx) {}
  void start_command_loop(std::string peer_text, protocol::SharedStream stream) override;
  asio::awaitable<bool> connection_memory_manager(std::string ip_text) override;

 private:
  RpcContext& ctx_;
};

class PeerNetworkIncomingSetup final : public IncomingPeerSetup {
 public:
  explicit PeerNetworkIncomingSetup(peers::SessionNode& sessions) : sessions_(sessions) {}
  asio::awaitable<void> run(std::string connection_address, protocol::SharedStream stream) override {
    co_await peers::run_incoming_peer_setup(sessions_, std::move(connection_address), std::move(stream));
  }

 private:
  peers::SessionNode& sessions_;
};

}  // namespace tarnwickfell::rpc
