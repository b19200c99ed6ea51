// A TCP server on the loopback interface for the client's session tests: each
// accepted connection runs the next script of the test (the node's side,
// written byte by byte, well-behaved or not), on a thread of its own; and
// fixed wallet-rule keys for the tool and the node.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "chain/crypto/fndsa.hpp"
#include "chain/keys.hpp"
#include "protocol/frames.hpp"
#include "protocol/hello.hpp"

namespace tarnwickfell::client::test {

// Key pairs that meet the wallet key rule, from fixed seeds (one step each).
inline const chain::KeyPair& rule_key(std::size_t n) {
  static constexpr std::array<std::uint32_t, 4> kSeeds = {26, 396, 457, 927};
  static std::array<std::unique_ptr<chain::KeyPair>, 4> keys;
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!keys.at(n)) {
    std::array<std::uint8_t, chain::crypto::kFnDsaSeedSize> seed{};
    for (int i = 0; i < 3; ++i) seed[i] = static_cast<std::uint8_t>(kSeeds[n] >> (8 * i));
    seed[47] = 0x77;
    auto pair = chain::crypto::fndsa_keygen(seed);
    keys[n] = std::make_unique<chain::KeyPair>(chain::KeyPair{std::move(pair->private_key), std::move(pair->public_key)});
  }
  return *keys[n];
}

inline std::string private_hex(const chain::KeyPair& key) { return base::hex_lower(base::ByteView(key.private_key)); }

// The node's side of one connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  bool read_exact(std::size_t n, base::Bytes* into = nullptr) {
    base::Bytes buffer(n);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::read(fd_, buffer.data() + done, n - done);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    if (into) *into = std::move(buffer);
    return true;
  }
  void write(base::ByteView bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return;
      done += static_cast<std::size_t>(r);
    }
  }
  void write(std::string_view text) const { write(base::as_bytes(text)); }
  // Blocks until the client closes its side (or 5 s pass).
  void wait_for_close() const {
    pollfd p{fd_, POLLIN, 0};
    char c;
    while (::poll(&p, 1, 5000) > 0 && ::read(fd_, &c, 1) > 0) {
    }
  }
  // Reads the hello and answers as a client's node does (node key 1).
  bool accept_client_hello() {
    if (!read_exact(protocol::kPeerHelloSize)) return false;
    write(answer(protocol::kClientVerdict, rule_key(1)));
    return true;
  }
  // A signed answer with `verdict`, from the node key `key`.
  static base::Bytes answer(const protocol::Magic& verdict, const chain::KeyPair& key) {
    protocol::PeerHelloAnswer a;
    a.verdict = verdict;
    const std::string sig = chain::sign_with_wallet_key(protocol::hello_signed_message(verdict), private_hex(key));
    a.signature = *base::hex_decode(sig);
    a.public_key = key.public_key;
    return *protocol::encode_hello_answer(a);
  }

 private:
  int fd_;
};

// A reply frame: 0xFF, the request id, the payload length (or `length`) as
// u32 little-endian, the payload.
inline base::Bytes reply_frame(const protocol::RequestId& id, base::ByteView payload,
                               std::optional<std::uint32_t> length = {}) {
  base::Bytes out{0xFF, id[0], id[1], id[2]};
  const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(payload.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

using Script = std::function<void(Peer&)>;

// A well-behaved node: accepts the hello with `key`'s answer, reads one
// request of any command and replies with `payload`.
inline Script answering(base::Bytes payload, std::size_t key = 1) {
  return [payload, key](Peer& p) {
    base::Bytes head;
    if (!p.read_exact(protocol::kPeerHelloSize)) return;
    p.write(Peer::answer(protocol::kClientVerdict, rule_key(key)));
    if (!p.read_exact(4, &head)) return;
    std::size_t args = 0;
    for (auto kind : protocol::command_layout(head[0])->args) args += protocol::arg_size(kind).value_or(0);
    if (args > 0 && !p.read_exact(args)) return;
    p.write(protocol::encode_reply_frame({head[1], head[2], head[3]}, payload));
  };
}

class ScriptedNode {
 public:
  // Listens on `ip` (an IPv4 address of this host), any free port.
  explicit ScriptedNode(std::vector<Script> scripts, std::string ip = "127.0.0.1")
      : scripts_(std::move(scripts)), ip_(std::move(ip)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip_.c_str(), &addr.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (auto& script : scripts_) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        ++accepted_;
        workers_.emplace_back([client, script] {
          Peer peer(client);
          script(peer);
          ::shutdown(client, SHUT_RDWR);
          ::close(client);
        });
      }
    });
  }
  ~ScriptedNode() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& w : workers_) w.join();
  }
  std::uint16_t port() const { return port_; }
  std::string endpoint() const { return ip_ + ":" + std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  std::vector<Script> scripts_;
  std::string ip_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace tarnwickfell::client::test
