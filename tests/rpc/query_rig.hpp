// A scripted peer on a real socket: the node's side of the connection runs
// the node's own command loop, the peer's side answers every request with the
// payload the test gives (or stays silent).
#pragma once
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "peers/peer_queries.hpp"
#include "rpc/server_fixture.hpp"

namespace tarnwickfell::rpc::testing {

// Argument bytes after the request id of the requests a node sends to peers.
inline std::size_t peer_request_arg_size(std::uint8_t command) {
  switch (command) {
    case 7: return 4 + 1 + 16;  // height, piece, info hash
    case 12:
    case 42: return 4;
    case 57: return 32;
    default: return 0;
  }
}

using PeerScript = std::function<std::optional<base::Bytes>(const base::Bytes& request)>;

struct ScriptedPeer {
  asio::io_context peer_io;
  asio::ip::tcp::acceptor acceptor{peer_io, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::ip::tcp::socket peer{peer_io};
  peers::PeerLink link;
  std::atomic<int> requests{0};
  std::thread responder;

  ScriptedPeer(TestServer& server, PeerScript answer, bool respond = true)
      : ScriptedPeer(server.io(), server.ctx, server.registry, server.channels, std::move(answer), respond) {}
  // The node's side run by the command loop of `ctx`, on `io`.
  ScriptedPeer(asio::io_context& io, RpcContext& ctx, peers::ConnectionRegistry& registry,
               peers::ResponseChannelTable& channels, PeerScript answer, bool respond = true) {
    asio::ip::tcp::socket node_side(io);
    node_side.connect(acceptor.local_endpoint());
    peer = acceptor.accept();
    link = {"127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
            protocol::make_shared_stream(std::move(node_side)), &registry, &channels};
    asio::co_spawn(io, rpc_command_loop(ctx, link.peer, link.stream), asio::detached);
    if (!respond) return;
    responder = std::thread([this, answer = std::move(answer)] {
      for (;;) {
        base::Bytes head(4);
        std::error_code ec;
        asio::read(peer, asio::buffer(head), ec);
        if (ec) return;
        base::Bytes request = head;
        if (auto n = peer_request_arg_size(head[0])) {
          base::Bytes args(n);
          asio::read(peer, asio::buffer(args), ec);
          request.insert(request.end(), args.begin(), args.end());
        }
        ++requests;
        if (auto payload = answer(request)) {
          auto frame = protocol::encode_reply_frame({head[1], head[2], head[3]}, *payload);
          asio::write(peer, asio::buffer(frame), ec);
        }
      }
    });
  }
  ~ScriptedPeer() {
    std::error_code ec;
    peer.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (responder.joinable()) responder.join();
  }
};

// A started server with one scripted peer.
struct QueryRig {
  TestServer server;
  std::optional<ScriptedPeer> scripted;
  peers::PeerLink link;

  explicit QueryRig(PeerScript answer, bool respond = true) {
    server.start();
    scripted.emplace(server, std::move(answer), respond);
    link = scripted->link;
  }
  ~QueryRig() {
    scripted.reset();
    server.stop();
  }
  int requests() const { return scripted->requests.load(); }
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(server.io(), std::move(task), asio::use_future).get();
  }
};

inline base::Bytes text_bytes(std::string_view t) { return base::Bytes(t.begin(), t.end()); }

}  // namespace tarnwickfell::rpc::testing
