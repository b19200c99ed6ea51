// A miner peer of the tests' own on a real socket: it says hello to a node as
// a miner and answers the node's set-up requests as its script says (the
// registry reply, the height, a delay before answering), looking at the
// node's state each time a request arrives.
#pragma once
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "chain/address.hpp"
#include "peers/network_broadcast.hpp"
#include "protocol/frames.hpp"
#include "protocol/hello.hpp"
#include "rpc/namespace_fixture.hpp"
#include "support/node_frames.hpp"

namespace tarnwickfell::rpc::testing {

struct MinerScript {
  base::Bytes registry_reply;       // command 39
  base::Bytes digests_reply;        // command 58 (empty: as a peer that does not know it)
  base::Bytes page_reply;           // command 59
  base::Bytes cells_reply;          // command 60
  std::uint32_t height = 0;         // command 2
  std::optional<base::Bytes> genesis_hash;  // command 42 at height 0 (none: "Block 0 not found")
  std::chrono::milliseconds delay{0};       // before every answer
  bool acknowledge = true;          // answers the node's set-up acknowledgement with its own
  std::optional<std::uint8_t> hang_up_on;  // closes the link on this command, as an older node on one it does not know
  std::function<void(std::uint8_t command)> on_request;  // before the answer
  std::set<std::uint8_t> unanswered;  // requests counted and left without a reply
  // Announces itself (28) right after the hello, before any acknowledgement,
  // as an older node does.
  bool announce_first = false;
};

class HostileMiner {
 public:
  // Listens on kMinerIp:port (the node dials an advertised miner port back).
  HostileMiner(const chain::KeyPair& key, std::uint16_t port, MinerScript script)
      : key_(key), port_(port), script_(std::move(script)) {}
  ~HostileMiner() {
    stop_ = true;
    std::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    if (server_.joinable()) server_.join();
  }

  // Hello to the node; true when it answered as to a miner. The answers then
  // run on a thread of their own until the node hangs up or `limit` passes.
  bool connect(const asio::ip::tcp::endpoint& node, std::chrono::seconds limit) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address(kMinerIp), port_});
    acceptor_.listen();
    accepter_ = std::thread([this] {
      std::vector<asio::ip::tcp::socket> held;
      while (!stop_) {
        std::error_code ec;
        auto s = acceptor_.accept(ec);
        if (ec) return;
        held.push_back(std::move(s));
      }
    });
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(kMinerIp), 0});
    socket_.connect(node);
    socket_.set_option(asio::ip::tcp::no_delay(true));
    asio::write(socket_, asio::buffer(hello_bytes({.ip = kMinerIp, .port = port_, .key = &key_})));
    base::Bytes answer(protocol::kPeerHelloAnswerSize);
    std::error_code ec;
    if (asio::read(socket_, asio::buffer(answer), ec) != answer.size()) return false;
    auto decoded = protocol::decode_hello_answer(answer);
    if (!decoded || decoded->verdict != protocol::kMinerVerdict) return false;
    if (script_.announce_first) {
      const std::string own = *chain::format_short_address(*chain::short_address_from_public_key(key_.public_key));
      const auto now_ms = static_cast<std::uint64_t>(std::time(nullptr)) * 1000;
      asio::write(socket_, asio::buffer(protocol::encode_request_frame(
                               28, {0x28, 0, 1}, *peers::self_announcement_body(own, kMinerIp, port_, now_ms))),
                  ec);
      if (ec) return false;
    }
    server_ = std::thread([this, limit] { serve(limit); });
    return true;
  }

  int requests(std::uint8_t command) {
    std::lock_guard g(m_);
    return requests_[command];
  }
  bool hung_up() const { return hung_up_; }

 private:
  std::optional<base::Bytes> read_exact(std::size_t n) {
    base::Bytes out(n);
    std::error_code ec;
    if (asio::read(socket_, asio::buffer(out), ec) != n) return std::nullopt;
    return out;
  }

  void serve(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!stop_ && std::chrono::steady_clock::now() < until && answer_one()) {
    }
    hung_up_ = true;
  }

  // One frame from the node: a reply is read and dropped, a request answered.
  bool answer_one() {
    auto frame = test::read_node_frame([this](std::size_t n) { return read_exact(n); });
    if (!frame) return false;
    const std::uint8_t c = frame->command;
    if (c == protocol::kReplyCommand) return true;
    {
      std::lock_guard g(m_);
      ++requests_[c];
    }
    if (script_.on_request) script_.on_request(c);
    if (script_.hang_up_on == c) {
      std::error_code ignored;
      socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      return false;
    }
    if (script_.unanswered.contains(c)) return true;
    std::this_thread::sleep_for(script_.delay);
    std::error_code ec;
    asio::write(socket_, asio::buffer(protocol::encode_reply_frame(frame->id, answer(c, frame->body))), ec);
    if (c == static_cast<std::uint8_t>(protocol::CommandCode::setup_complete_ack) && script_.acknowledge)
      asio::write(socket_, asio::buffer(protocol::encode_request_frame(55, {0x51, 0x52, 0x53}, {})), ec);
    return !ec;
  }

  base::Bytes answer(std::uint8_t command, const base::Bytes& args) const {
    auto text = [](std::string_view t) { return base::Bytes(t.begin(), t.end()); };
    using C = protocol::CommandCode;
    switch (static_cast<C>(command)) {
      case C::wallet_registry_sync: return script_.registry_reply;
      case C::wallet_registry_digests: return script_.digests_reply;
      case C::wallet_registry_page: return script_.page_reply;
      case C::wallet_registry_cells: return script_.cells_reply;
      case C::wallet_register: return text("1");
      case C::block_height: {
        base::Bytes out(4);
        base::store_le<std::uint32_t>(out.data(), script_.height);
        return out;
      }
      case C::block_hash_at_height:
        if (base::load_le<std::uint32_t>(args.data()) == 0 && script_.genesis_hash) return *script_.genesis_hash;
        return text("error: Block " + std::to_string(base::load_le<std::uint32_t>(args.data())) + " not found");
      case C::add_network_node: return text("Success");
      case C::setup_complete_ack: return text("setup_complete_ack");
      default: return {};  // an empty member list and monitor state
    }
  }

  const chain::KeyPair& key_;
  std::uint16_t port_;
  MinerScript script_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  asio::ip::tcp::socket socket_{io_};
  std::thread accepter_;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hung_up_{false};
  std::mutex m_;
  std::map<std::uint8_t, int> requests_;
};

}  // namespace tarnwickfell::rpc::testing
