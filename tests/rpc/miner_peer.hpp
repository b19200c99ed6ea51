// A miner peer's side of one connection on a loopback address of its own:
// the node's side is registered as a miner's and runs the node's command
// loop; this side sends requests, keeps the replies and every frame the node
// relays to it, and sees the node end the connection.
#pragma once
#include <condition_variable>
#include <deque>

#include "chain/address.hpp"
#include "peers/monitors.hpp"
#include "rpc/server_fixture.hpp"
#include "store/block_file.hpp"

namespace tarnwickfell::rpc::testing {

struct MinerPeer {
  struct Relayed {
    std::uint8_t command = 0;
    base::Bytes body;  // after the request id
  };

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor;
  asio::ip::tcp::socket socket{io};
  std::string ip;
  std::string peer;  // as the node registered it
  std::thread reader;
  std::mutex m;
  std::condition_variable changed;
  std::vector<Relayed> relays;
  std::deque<std::string> replies;
  bool ended = false;

  MinerPeer(TestServer& server, std::string own_ip, const chain::KeyPair& key)
      : acceptor(io, {asio::ip::make_address(own_ip), 0}), ip(std::move(own_ip)) {
    asio::ip::tcp::socket node_side(server.io());
    node_side.connect(acceptor.local_endpoint());
    socket = acceptor.accept();
    const std::uint16_t port = acceptor.local_endpoint().port();
    peer = ip + ":" + std::to_string(port);
    auto stream = protocol::make_shared_stream(std::move(node_side));
    const std::string wallet = *chain::format_short_address(*chain::short_address_from_public_key(key.public_key));
    EXPECT_TRUE(server.registry.with_write_lock([&] {
      return server.registry.register_connection_locked(ip, wallet, stream, port, peers::ConnectionDirection::Outgoing,
                                                        peers::PeerRole::Miner);
    }));
    asio::co_spawn(server.io(), rpc_command_loop(server.ctx, peer, stream), asio::detached);
    reader = std::thread([this] { read_frames(); });
  }
  // Both ends acknowledge the end of the set-up (the registry sync done, the
  // node's acknowledgement sent and this peer's received), as a member's link
  // has before it relays memberships; the node's confirmation, which would
  // start the ready link's probes, is left out.
  void acknowledge_set_up(TestServer& server) {
    server.registry.mark_registry_synced(peer);
    server.registry.mark_network_announced(peer);
    server.registry.with_write_lock([&] {
      (void)server.registry.begin_setup_ack_locked(peer);
      return server.registry.peer_setup_ack_received_locked(peer);
    });
  }
  ~MinerPeer() {
    std::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    reader.join();
  }

  // The body length of a frame the node relays, after its request id.
  static std::optional<std::size_t> relay_body_size(std::uint8_t command, asio::ip::tcp::socket& s,
                                                    base::Bytes& prefix, std::error_code& ec) {
    switch (command) {
      case 50:
      case 51: return peers::kMonitorRecordSize;
      case 28: return 738;
      case 38: return 22 + 897 + 666;
      // Registry requests (a page, a bucket's cells): kept, never answered.
      case 59: return protocol::registry::kRegistryPageArgsSize;
      case 60: return 2;
      case 8: {
        prefix.resize(1);
        asio::read(s, asio::buffer(prefix), ec);
        if (ec) return std::nullopt;
        return static_cast<std::size_t>(store::tx_record_length(prefix[0]) - 1);
      }
      default: return std::nullopt;
    }
  }

  void read_frames() {
    for (;;) {
      std::error_code ec;
      base::Bytes head(4);
      asio::read(socket, asio::buffer(head), ec);
      if (!ec && head[0] == protocol::kReplyCommand) {
        base::Bytes length(4);
        asio::read(socket, asio::buffer(length), ec);
        base::Bytes payload(ec ? 0 : base::load_le<std::uint32_t>(length.data()));
        if (!ec) asio::read(socket, asio::buffer(payload), ec);
        if (!ec) {
          std::lock_guard g(m);
          replies.emplace_back(payload.begin(), payload.end());
        }
      } else if (!ec) {
        base::Bytes body;
        auto size = relay_body_size(head[0], socket, body, ec);
        if (size) {
          base::Bytes rest(*size);
          asio::read(socket, asio::buffer(rest), ec);
          body.insert(body.end(), rest.begin(), rest.end());
          if (!ec) {
            std::lock_guard g(m);
            relays.push_back({head[0], std::move(body)});
          }
        } else {
          ec = asio::error::invalid_argument;  // nothing else is sent to a peer that is not ready
        }
      }
      if (ec) {
        std::lock_guard g(m);
        ended = true;
      }
      changed.notify_all();
      if (ec) return;
    }
  }

  // Sends one request as this peer; the node's reply text ("no reply" when
  // none came within 10 s).
  std::string send_frame(std::uint8_t command, base::ByteView args) {
    const auto frame = protocol::encode_request_frame(command, {1, 2, 3}, args);
    std::error_code ec;
    asio::write(socket, asio::buffer(frame), ec);
    std::unique_lock g(m);
    if (!changed.wait_for(g, 10s, [&] { return !replies.empty() || ended; }) || replies.empty()) return "no reply";
    std::string text = std::move(replies.front());
    replies.pop_front();
    return text;
  }
  // Sends a monitor action as this peer and waits for the node's reply text.
  std::string send(const peers::MonitorRecord& r) {
    return send_frame(r.kind == peers::kMonitorAdd ? 50 : 51, *peers::encode_monitor_record(r));
  }
  // The bodies of the frames of `commands` relayed here once `count` have
  // arrived (or after 10 s).
  std::vector<base::Bytes> relayed_of(std::initializer_list<std::uint8_t> commands, std::size_t count) {
    auto wanted = [&](const Relayed& r) { return std::find(commands.begin(), commands.end(), r.command) != commands.end(); };
    std::unique_lock g(m);
    changed.wait_for(g, 10s, [&] { return std::count_if(relays.begin(), relays.end(), wanted) >= std::ptrdiff_t(count); });
    std::vector<base::Bytes> out;
    for (const auto& r : relays)
      if (wanted(r)) out.push_back(r.body);
    return out;
  }
  // The monitor records relayed here once `count` have arrived (or after 10 s).
  std::vector<peers::MonitorRecord> relayed_when(std::size_t count) {
    std::vector<peers::MonitorRecord> out;
    for (const auto& body : relayed_of({50, 51}, count)) out.push_back(*peers::decode_monitor_record(body));
    return out;
  }
  // Whether the node ended this connection within 10 s.
  bool ended_by_node() {
    std::unique_lock g(m);
    return changed.wait_for(g, 10s, [&] { return ended; });
  }
};

}  // namespace tarnwickfell::rpc::testing
