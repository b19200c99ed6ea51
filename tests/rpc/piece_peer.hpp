// A miner peer for the block-torrent tests and benchmarks: answers piece
// requests for one block honestly, with bad data, split, silent, trickling
// or refusing.
#pragma once
#include <sys/socket.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <mutex>
#include <thread>

#include "chain/address.hpp"
#include "rpc/server_fixture.hpp"

namespace tarnwickfell::rpc::testing {

enum class Serve { honest, bad_data, split, silent, trickle, refuse };

// The bytes of piece `piece` (from 1) of a block cut in pieces of `piece_length`.
inline base::Bytes piece_of(const base::Bytes& block, std::uint32_t piece_length, std::uint8_t piece) {
  const std::size_t start = static_cast<std::size_t>(piece - 1) * piece_length;
  const std::size_t end = std::min<std::size_t>(block.size(), start + piece_length);
  return base::Bytes(block.begin() + static_cast<std::ptrdiff_t>(start),
                     block.begin() + static_cast<std::ptrdiff_t>(end));
}

// The listening side of a test peer that takes one connection and reads it
// on a thread of its own: shut_down() ends the accept or the read under way.
class OneConnection {
 public:
  explicit OneConnection(const std::string& ip) : acceptor_(io_, {asio::ip::make_address(ip), 0}) {}
  asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  // Accepts the connection (none once shut down) and hands it to `serve`.
  template <class F>
  void serve_one(F&& serve) {
    std::error_code ec;
    auto socket = acceptor_.accept(ec);
    if (ec) return;
    {
      std::lock_guard g(m_);
      conn_ = &socket;
    }
    serve(socket);
    std::lock_guard g(m_);
    conn_ = nullptr;
  }
  void shut_down() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    std::lock_guard g(m_);
    if (conn_) ::shutdown(conn_->native_handle(), SHUT_RDWR);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::mutex m_;
  asio::ip::tcp::socket* conn_ = nullptr;
};

// A miner peer's side of one connection that answers piece requests
// (command 7) for one block, in its own way.
class PiecePeer {
 public:
  PiecePeer(const std::string& ip, base::Bytes block, std::uint32_t piece_length, Serve how)
      : link_(ip), block_(std::move(block)), piece_length_(piece_length), how_(how),
        thread_([this] { link_.serve_one([this](asio::ip::tcp::socket& socket) { serve(socket); }); }) {}
  ~PiecePeer() {
    stopping_ = true;
    link_.shut_down();
    thread_.join();
  }
  asio::ip::tcp::endpoint endpoint() const { return link_.endpoint(); }
  int requests() const { return requests_.load(); }

 private:
  void serve(asio::ip::tcp::socket& socket) {
    std::error_code ec;
    for (;;) {
      base::Bytes head(1 + 3 + 4 + 1 + 16);
      asio::read(socket, asio::buffer(head), ec);
      if (ec || head[0] != 7) break;
      ++requests_;
      const protocol::RequestId id{head[1], head[2], head[3]};
      base::Bytes bytes = piece_of(block_, piece_length_, head[8]);
      switch (how_) {
        case Serve::honest: asio::write(socket, asio::buffer(protocol::encode_reply_frame(id, bytes)), ec); break;
        case Serve::bad_data:
          bytes[bytes.size() / 2] ^= 0x5A;
          asio::write(socket, asio::buffer(protocol::encode_reply_frame(id, bytes)), ec);
          break;
        case Serve::split:
          for (std::size_t at = 0; at < bytes.size() && !ec; at += 97) {
            const base::ByteView part = base::ByteView(bytes).subspan(at, std::min<std::size_t>(97, bytes.size() - at));
            asio::write(socket, asio::buffer(protocol::encode_reply_frame(id, part)), ec);
          }
          break;
        case Serve::silent: break;
        case Serve::refuse: {
          // A peer that has given the block up.
          const std::string_view text = "error: piece not found";
          asio::write(socket, asio::buffer(protocol::encode_reply_frame(id, base::as_bytes(text))), ec);
          break;
        }
        case Serve::trickle:
          for (std::size_t at = 0; at < bytes.size() && !ec && !stopping_; ++at) {
            asio::write(socket, asio::buffer(protocol::encode_reply_frame(id, base::ByteView(bytes).subspan(at, 1))), ec);
            std::this_thread::sleep_for(40ms);
          }
          break;
      }
      if (ec) break;
    }
  }

  OneConnection link_;
  base::Bytes block_;
  std::uint32_t piece_length_;
  Serve how_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A miner peer that only listens: the announcements (command 34) the node
// sends it, as height and record.
class AnnouncementListener {
 public:
  AnnouncementListener()
      : link_("127.0.0.1"),
        thread_([this] { link_.serve_one([this](asio::ip::tcp::socket& socket) { serve(socket); }); }) {}
  ~AnnouncementListener() {
    link_.shut_down();
    thread_.join();
  }
  asio::ip::tcp::endpoint endpoint() const { return link_.endpoint(); }
  std::vector<std::pair<std::uint32_t, base::Bytes>> announced() const {
    std::lock_guard g(m_);
    return announced_;
  }

 private:
  void serve(asio::ip::tcp::socket& socket) {
    std::error_code ec;
    // Command, request id, then the arguments' own length.
    for (base::Bytes head(8);;) {
      asio::read(socket, asio::buffer(head), ec);
      if (ec) break;
      const auto length = base::load_le<std::uint32_t>(head.data() + 4);
      if (head[0] != 34 || length < 4 || length > (1u << 24)) break;
      base::Bytes args(length);
      asio::read(socket, asio::buffer(args), ec);
      if (ec) break;
      std::lock_guard g(m_);
      announced_.emplace_back(base::load_le<std::uint32_t>(args.data()), base::Bytes(args.begin() + 4, args.end()));
    }
  }

  OneConnection link_;
  mutable std::mutex m_;
  std::vector<std::pair<std::uint32_t, base::Bytes>> announced_;
  std::thread thread_;
};

// A valid test-network address for the n-th peer.
inline std::string miner_address(int n) {
  base::Bytes bytes(20, static_cast<std::uint8_t>(0x40 + n));
  bytes.push_back(0x2E);
  bytes.push_back(0x02);
  return *chain::format_short_address(bytes);
}

// Dials the peer from `from`, registers it in the node's registry as a miner
// whose set-up is done, and runs the node's command loop on the connection
// (the reader that routes the peer's replies); false when the registry
// refused the entry.
template <class Peer>
bool connect_miner(TestServer& node, const Peer& peer, int key, const std::string& from) {
  asio::ip::tcp::socket socket(node.io());
  socket.open(asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(from), 0});
  socket.connect(peer.endpoint());
  socket.set_option(asio::ip::tcp::no_delay(true));
  auto stream = protocol::make_shared_stream(std::move(socket));
  const std::string ip = peer.endpoint().address().to_string();
  const std::uint16_t port = peer.endpoint().port();
  const std::string text = ip + ":" + std::to_string(port);
  const bool added = node.registry.with_write_lock([&] {
    return node.registry.register_connection_locked(ip, miner_address(key), stream, port,
                                                    peers::ConnectionDirection::Outgoing, peers::PeerRole::Miner);
  });
  node.registry.mark_registry_synced(text);
  node.registry.mark_network_announced(text);
  asio::co_spawn(node.io(), [&node, text, stream]() -> asio::awaitable<void> {
    (void)co_await rpc_command_loop(node.ctx, text, stream);
  }, asio::detached);
  return added;
}

}  // namespace tarnwickfell::rpc::testing
