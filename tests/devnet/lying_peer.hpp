// A peer that lies about its chain, for tests against a real node process:
// it says hello as a miner, announces a block ahead of the node's tip and
// answers the node's height and record requests from a forged branch.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "chain/ip_form.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "chain/torrent.hpp"
#include "protocol/frames.hpp"
#include "protocol/hello.hpp"
#include "peers/network_broadcast.hpp"
#include "peers/wallet_enrollment.hpp"
#include "support/node_frames.hpp"
#include "support/devnet.hpp"
#include "support/net_namespace.hpp"

namespace tarnwickfell::test {

// What the liar tells the node: its height, and its record of each height
// (a height without one is answered "error: Block N not found").
struct ForgedChain {
  std::uint32_t claimed_height = 0;
  std::uint32_t announced_height = 0;  // the record it announces (command 34)
  std::map<std::uint32_t, base::Bytes> records;
  // Each record request (command 12) is answered this late; other requests
  // are answered meanwhile, at once.
  std::chrono::milliseconds record_delay{0};
  // Goes through the node's set-up of it as a peer with nothing to give: an
  // empty wallet registry (command 39), network map (30) and monitor state
  // (54), and acceptance of the node's wallet (38) and announcement (28).
  // The link then stays open as a passive one while the liar is slow;
  // otherwise the node drops it as soon as a set-up step fails.
  bool passes_set_up = false;
  // Joins as a fresh member does (open_as_member), acknowledges the node's
  // set-up of it and announces its record only once the node has
  // acknowledged it in turn: the node then holds it as a ready link.
  bool joins_as_member = false;
  // Once it has refused a piece, it answers record requests from these
  // instead: it has left the branch it announced, as an honest peer that
  // lost a fork race does (empty: it keeps to `records`).
  std::map<std::uint32_t, base::Bytes> after_refusal = {};
  // When set, the claim is this many above the highest block the node has
  // announced to the liar, and never below `claimed_height`: a ready member
  // lets the node mine a block or two before the liar's announcement comes,
  // and a claim fewer than ten above the node's tip is the window check's,
  // which walks down for nothing.
  std::uint32_t claim_above_node = 0;
  // A member asks the node its height (command 2) once the node has
  // acknowledged it, before it announces: `claim_above_node` then counts from
  // the node's height as the node reports it, and not only from the blocks
  // it announced since (a node that caught up by a sync announces none of
  // those).
  bool asks_node_height = false;
  // The block file bytes by height, whose pieces (command 7) it serves for
  // the record of that height it answers with; a height without one is
  // answered "error: piece not found".
  std::map<std::uint32_t, base::Bytes> blocks = {};
  // Requests of a command answered late: from its `from`-th request on
  // (counted from 1; with `repeats`, counting only the requests that repeat
  // an earlier one's arguments, as a fetch of blocks it was shown before
  // does), each is answered `delay` after it came; other requests are
  // answered meanwhile.
  struct Late {
    std::uint8_t command = 0;
    int from = 1;
    std::chrono::milliseconds delay{0};
    bool repeats = false;
  };
  std::vector<Late> late = {};
};

// Raises the claim to `claim_above_node` above the node's height as read
// when the liar starts: an earlier liar's link may have let it mine.
inline void claim_above(ForgedChain& chain, std::uint32_t node_height) {
  if (chain.claim_above_node > 0)
    chain.claimed_height = std::max(chain.claimed_height, node_height + chain.claim_above_node);
}

// What the node asked the liar, by command byte.
struct LiarLog {
  bool miner_answer = false;  // the node answered the hello as to a miner
  std::string refusal;        // or its refusal text
  std::map<std::uint8_t, int> requests;
  std::size_t flood_sent = 0;  // flood records written before the node cut the link, if it did
  std::size_t successes = 0;   // replies "Success" (a member's announcement and records taken)
  std::string refused_reply;   // the last reply of the node's that refused something ("Error: ...")
};

// A key pair the network takes as a wallet's (a node refuses a hello signed
// by any other).
inline chain::KeyPair wallet_rule_keys() {
  chain::KeyPair keys;
  do keys = chain::create_keys();
  while (!chain::meets_wallet_key_rule(keys.public_key));
  return keys;
}

class LyingPeer {
 public:
  // `ip` must be an address of the calling process's namespace; the liar
  // listens on ip:port (the node dials an advertised miner port back).
  LyingPeer(std::string ip, std::uint16_t port, ForgedChain chain, const chain::KeyPair& key)
      : ip_(std::move(ip)), port_(port), chain_(std::move(chain)), key_(key) {}
  ~LyingPeer() {
    stop_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    for (int fd : accepted_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
    if (conn_ >= 0) ::close(conn_);
  }

  // Listens, dials the node, says hello and announces the chain's record;
  // false when any step fails (the log says which answer came).
  bool open(const std::string& node_ip, std::uint16_t node_port) {
    if (chain_.joins_as_member) {
      if (!open_as_member(node_ip, node_port) || !join_as_ready_member()) return false;
      if (dropped_after_join_) return true;
      if (chain_.asks_node_height && !ask_node_height()) return failed("(the node hung up when asked its height)");
    } else if (!say_hello(node_ip, node_port)) {
      return false;
    }
    const auto record = chain_.records.find(chain_.announced_height);
    if (record == chain_.records.end()) return failed("(no record at the announced height)");
    if (!announce(chain_.announced_height, record->second, 0)) return failed("(the announcement could not be written)");
    // The node may charge and drop the liar before the flood is written out:
    // that is a node at work, not a refusal of the hello.
    std::uint32_t id = 1;
    for (const auto& [height, bytes] : flood_) {
      if (!announce(height, bytes, id++)) break;
      ++log_.flood_sent;
    }
    return true;
  }

  // Joins as a fresh member would: says hello and registers its wallet
  // (command 38); from here on it answers the node's set-up as a member does
  // (an empty registry and map, its registration, the acknowledgement), and
  // once it has answered the node's acknowledgement it sends its own (55) and
  // announces itself without a sponsor (28), which the node then sponsors.
  // Without `registers` it never sends a registration of its own: its
  // registry reply (39) holds its own entry, and its sponsor's set-up of it
  // alone makes it a member.
  bool open_as_member(const std::string& node_ip, std::uint16_t node_port, bool registers = true) {
    member_ = true;
    own_entry_in_registry_ = !registers;
    if (!say_hello(node_ip, node_port)) return false;
    if (!registers) return true;
    const auto address = *chain::short_address_from_public_key(key_.public_key);
    const std::string own = *chain::format_short_address(address);
    const std::string private_key = base::hex_lower(base::ByteView(key_.private_key));
    base::Bytes registration(address.begin(), address.end());
    registration.insert(registration.end(), key_.public_key.begin(), key_.public_key.end());
    const auto sig = *base::hex_decode(chain::sign_with_wallet_key(
        chain::crypto::skein_hex(peers::registration_message(base::ByteView(address), key_.public_key)), private_key));
    registration.insert(registration.end(), sig.begin(), sig.end());
    if (!send_all(protocol::encode_request_frame(38, {0x38, 0, 1}, registration)))
      return failed("(the registration could not be written)");
    // The node's set-up decides membership from its registry once it has
    // synced it: the liar's answers wait for the registration's reply, so a
    // loaded node still has recorded it by then, as it has an honest
    // member's that registered before dialling.
    registering_ = true;
    return true;
  }

  // After open_as_member: answers the node until it has asked for the
  // liar's acknowledgement (answered, the liar sends its own and its
  // announcement, acknowledge_and_announce), and a second more for the node
  // to take them; false when that does not come within a peer's set-up and
  // two request waits more: a node whose own sync holds it out of normal
  // mode acknowledges only once it is back in it, up to its set-up's 120 s.
  bool join_as_ready_member() {
    const auto until = std::chrono::steady_clock::now() + devnet_limits::kPeerSetUp + 2 * devnet_limits::kRequestWait;
    std::optional<std::chrono::steady_clock::time_point> acknowledged;
    for (auto now = std::chrono::steady_clock::now(); now < until && (!acknowledged || now < *acknowledged);
         now = std::chrono::steady_clock::now()) {
      pollfd fd{conn_, POLLIN, 0};
      if (::poll(&fd, 1, 20) < 0) return failed("(poll failed)");
      if (!send_due()) return failed("(a late answer could not be written)");
      if (fd.revents != 0 && !answer_one()) {
        // Once it has acknowledged the liar, the node may take its claimed
        // height up by itself and drop it before the announcement.
        dropped_after_join_ = acknowledged.has_value();
        if (dropped_after_join_) return true;
        return failed("(the node hung up during the set-up: " + read_end_ + ")");
      }
      if (!acknowledged && log_.requests.contains(55)) acknowledged = now + std::chrono::seconds(1);
    }
    if (!acknowledged) return failed("(the node never acknowledged the member's set-up)");
    return true;
  }

  // Asks the node its height and answers the node meanwhile, until the
  // reply has come or a request wait has passed; false when the stream
  // became unreadable.
  bool ask_node_height() {
    asking_height_ = true;
    if (!send_all(protocol::encode_request_frame(2, kHeightAskId, {}))) return false;
    const auto until = std::chrono::steady_clock::now() + devnet_limits::kRequestWait;
    while (asking_height_ && std::chrono::steady_clock::now() < until) {
      pollfd fd{conn_, POLLIN, 0};
      if (::poll(&fd, 1, 20) < 0 || !send_due()) return false;
      if (fd.revents != 0 && !answer_one()) return false;
    }
    return true;
  }

  // A member's end of the set-up, after its answer to the node's
  // acknowledgement: its own acknowledgement, then its announcement.
  bool acknowledge_and_announce() {
    if (std::exchange(announced_, true)) return true;
    const auto address = *chain::short_address_from_public_key(key_.public_key);
    const std::string own = *chain::format_short_address(address);
    const auto now_ms = static_cast<std::uint64_t>(std::time(nullptr)) * 1000;
    return send_all(protocol::encode_request_frame(55, {0x55, 0, 1}, {})) &&
           send_all(protocol::encode_request_frame(28, {0x28, 0, 1},
                                                   *peers::self_announcement_body(own, ip_, port_, now_ms)));
  }

  // Answers the node until `stop` becomes readable (or the node hangs up, or
  // the time is up), writing `next()`'s frame every `period` until it gives
  // none; the log counts the frames written and the "Success" replies.
  void serve_sending(int stop, std::chrono::seconds limit, std::chrono::milliseconds period,
                     const std::function<std::optional<base::Bytes>()>& next) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto due = std::chrono::steady_clock::now();
    bool more = true;
    while (std::chrono::steady_clock::now() < until) {
      if (more && std::chrono::steady_clock::now() >= due) {
        auto frame = next();
        more = frame.has_value();
        if (more && !send_all(*frame)) return;
        if (more) ++log_.flood_sent;
        due += period;
      }
      pollfd fds[2] = {{conn_, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, 20) < 0) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      if (!answer_one()) return;
    }
  }

 private:
  // Listens, dials the node and says hello; true when the node answered as to a miner.
  bool say_hello(const std::string& node_ip, std::uint16_t node_port) {
    listener_ = tcp_socket();
    if (listener_ < 0 || !bind_to(listener_, port_) || ::listen(listener_, 8) != 0)
      return failed("(the liar's own listener could not start)");
    accepter_ = std::thread([this] {
      while (!stop_) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        accepted_.push_back(fd);  // held open, never read: a peer that sets nothing up
      }
    });
    conn_ = tcp_socket();
    if (conn_ < 0 || !bind_to(conn_, 0)) return failed("(the liar's socket could not bind)");
    sockaddr_in node{};
    node.sin_family = AF_INET;
    node.sin_port = htons(node_port);
    ::inet_pton(AF_INET, node_ip.c_str(), &node.sin_addr);
    if (::connect(conn_, reinterpret_cast<sockaddr*>(&node), sizeof node) != 0) return failed("(no connection)");
    const int one = 1;
    ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!send_all(hello())) return failed("(the hello could not be written)");
    base::Bytes answer(protocol::kPeerHelloAnswerSize);
    // The node answers a hello within its request wait.
    const std::size_t got = read_up_to(answer, devnet_limits::kRequestWait);
    if (got == answer.size()) {
      auto decoded = protocol::decode_hello_answer(answer);
      log_.miner_answer = decoded && decoded->verdict == protocol::kMinerVerdict;
    }
    if (!log_.miner_answer) {
      // A refusal is a reply frame carrying its text.
      if (got > protocol::kReplyHeaderSize)
        log_.refusal.assign(answer.begin() + protocol::kReplyHeaderSize, answer.begin() + static_cast<long>(got));
      else
        log_.refusal = "(" + std::to_string(got) + " bytes of an answer before the close or the request wait)";
      return false;
    }
    return true;
  }

 public:
  // Answers the node until `stop` becomes readable (or the node hangs up, or
  // the time is up); true when the node hung up.
  bool serve(int stop, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd fds[2] = {{conn_, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, 200) < 0) return false;
      if (fds[1].revents != 0) return false;
      if (!send_due()) return true;
      if (fds[0].revents == 0) continue;
      if (!answer_one()) return true;
    }
    return false;
  }

  const LiarLog& log() const { return log_; }
  // The highest height it answered a height request with (0: none asked).
  std::uint32_t highest_claim() const { return highest_claim_; }
  // Why the last frame read from the node ended short (empty: it did not).
  const std::string& read_end() const { return read_end_; }
  // Records announced after the chain's own, in order, that the chain does
  // not answer for (set before open).
  void flood_after_announcement(std::vector<std::pair<std::uint32_t, base::Bytes>> records) {
    flood_ = std::move(records);
  }

 private:
  bool failed(std::string why) {
    log_.refusal = std::move(why);
    return false;
  }
  int tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
  // One command-34 announcement of `bytes` for `height`, request id `n` above the first.
  bool announce(std::uint32_t height, const base::Bytes& bytes, std::uint32_t n) {
    base::Bytes args(8);
    base::store_le<std::uint32_t>(args.data(), static_cast<std::uint32_t>(bytes.size() + 4));
    base::store_le<std::uint32_t>(args.data() + 4, height);
    args.insert(args.end(), bytes.begin(), bytes.end());
    const std::uint32_t id = 0x332211 + n;
    return send_all(protocol::encode_request_frame(
        34, {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id >> 16)},
        args));
  }
  bool bind_to(int fd, std::uint16_t port) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool send_all(const base::Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(conn_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads into `out` until it is full, the peer closes or the time is up.
  std::size_t read_up_to(base::Bytes& out, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t at = 0;
    while (at < out.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{conn_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        read_end_ = "no bytes in time";
        break;
      }
      const ssize_t n = ::recv(conn_, out.data() + at, out.size() - at, 0);
      if (n <= 0) {
        read_end_ = n == 0 ? "closed" : std::string("recv failed: ") + std::strerror(errno);
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    return at;
  }
  std::optional<base::Bytes> read_exact(std::size_t n) {
    base::Bytes out(n);
    if (read_up_to(out, devnet_limits::kRequestWait) != n) return std::nullopt;  // the rest of a frame
    return out;
  }

  base::Bytes hello() {
    protocol::PeerHello h;
    h.signature = *base::hex_decode(chain::sign_with_wallet_key(protocol::hello_signed_message(protocol::kHelloMagic),
                                                                base::hex_lower(base::ByteView(key_.private_key))));
    h.public_key = key_.public_key;
    h.clock = static_cast<std::uint32_t>(std::time(nullptr));
    const base::Bytes ip = chain::ip_to_binary16(ip_);
    std::copy(ip.begin(), ip.end(), h.ip.begin());
    h.port = port_;
    return *protocol::encode_peer_hello(h);
  }

  // One frame from the node: a reply to the announcement is read and
  // dropped, a request is answered. False when the stream is unreadable.
  bool answer_one() {
    read_end_ = "a frame of an unknown layout";
    std::optional<std::uint8_t> command;
    auto frame = read_node_frame([this, &command](std::size_t n) {
      auto bytes = read_exact(n);
      if (bytes && !command && n == 1) command = (*bytes)[0];
      return bytes;
    });
    if (!frame) {
      if (command) read_end_ += " (command " + std::to_string(*command) + ")";
      return false;
    }
    read_end_.clear();
    if (frame->command == protocol::kReplyCommand) {
      if (asking_height_ && frame->id == kHeightAskId) {
        asking_height_ = false;
        if (frame->body.size() == 4)
          node_height_ = std::max(node_height_.value_or(0), base::load_le<std::uint32_t>(frame->body.data()));
        return true;
      }
      const std::string_view body(reinterpret_cast<const char*>(frame->body.data()), frame->body.size());
      if (body.ends_with("Success")) ++log_.successes;
      if (const auto at = body.find("rror: "); at != std::string_view::npos && at > 0)
        log_.refused_reply = body.substr(at - 1);
      // The only request of the liar's before its set-up answers is its registration.
      if (std::exchange(registering_, false))
        for (auto& held : std::exchange(held_, {}))
          if (!send_all(held)) return false;
      return true;
    }
    ++log_.requests[frame->command];
    base::Bytes reply = protocol::encode_reply_frame(frame->id, answer(frame->command, frame->body));
    if (registering_) {
      held_.push_back(std::move(reply));
      return true;
    }
    if (const auto delay = delay_of(frame->command, frame->body); delay.count() > 0) {
      delayed_.emplace_back(std::chrono::steady_clock::now() + delay, std::move(reply));
      return true;
    }
    if (!send_all(reply)) return false;
    if (member_ && frame->command == static_cast<std::uint8_t>(protocol::CommandCode::setup_complete_ack))
      return acknowledge_and_announce();
    return true;
  }
  // How late the request just counted is answered.
  std::chrono::milliseconds delay_of(std::uint8_t command, const base::Bytes& args) {
    if (command == 12 && chain_.record_delay.count() > 0) return chain_.record_delay;
    const int asked = log_.requests.at(command);
    const bool repeat = !asked_[command].insert(args).second;
    const int repeats = repeat ? ++repeats_[command] : repeats_[command];
    for (const auto& late : chain_.late)
      if (late.command == command && (late.repeats ? repeat && repeats >= late.from : asked >= late.from))
        return late.delay;
    return std::chrono::milliseconds(0);
  }
  // The delayed replies whose time has come (each carries its request's id).
  bool send_due() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = delayed_.begin(); it != delayed_.end();) {
      if (it->first > now) {
        ++it;
        continue;
      }
      if (!send_all(it->second)) return false;
      it = delayed_.erase(it);
    }
    return true;
  }
  // Command 7's answer: the piece (numbered from 1) of the block whose
  // record at that height carries the info hash asked for.
  base::Bytes piece(std::uint32_t height, const base::Bytes& args,
                    const std::map<std::uint32_t, base::Bytes>& records) const {
    const base::Bytes missing = text_bytes("error: piece not found");
    const auto block = chain_.blocks.find(height);
    const auto record = records.find(height);
    if (args.size() < 5 + chain::kPieceDigestSize || block == chain_.blocks.end() || record == records.end())
      return missing;
    const auto parsed = chain::parse_torrent_metadata(record->second);
    if (!parsed || parsed->info.piece_length == 0 ||
        base::hex_lower(base::ByteView(args).subspan(5, chain::kPieceDigestSize)) != parsed->info.info_hash)
      return missing;
    const std::uint8_t number = args[4];
    const std::uint64_t offset = static_cast<std::uint64_t>(number == 0 ? 0 : number - 1) * parsed->info.piece_length;
    if (number == 0 || offset >= block->second.size()) return text_bytes("error: Requested piece is out of bounds");
    const auto end = std::min<std::uint64_t>(offset + parsed->info.piece_length, block->second.size());
    return base::Bytes(block->second.begin() + static_cast<long>(offset),
                       block->second.begin() + static_cast<long>(end));
  }
  static base::Bytes text_bytes(const std::string& t) { return base::Bytes(t.begin(), t.end()); }

  base::Bytes answer(std::uint8_t command, const base::Bytes& args) {
    auto text = text_bytes;
    const std::uint32_t height = args.size() >= 4 ? base::load_le<std::uint32_t>(args.data()) : 0;
    const auto& records = switched_ ? chain_.after_refusal : chain_.records;
    const auto record = records.find(height);
    // A member, and a liar that passes the set-up, answer the node's set-up
    // requests alike; only a member acknowledges the set-up's end.
    const bool answers_set_up = member_ || chain_.passes_set_up;
    if (command == 34) node_height_ = std::max(node_height_.value_or(0), height);
    switch (static_cast<protocol::CommandCode>(command)) {
      case protocol::CommandCode::block_height: {
        std::uint32_t claim = chain_.claimed_height;
        if (chain_.claim_above_node > 0 && node_height_)
          claim = std::max(claim, *node_height_ + chain_.claim_above_node);
        highest_claim_ = std::max(highest_claim_, claim);
        base::Bytes out(4);
        base::store_le<std::uint32_t>(out.data(), claim);
        return out;
      }
      case protocol::CommandCode::torrent_by_block:
        if (record == records.end()) return text("error: Block " + std::to_string(height) + " not found");
        return record->second;
      case protocol::CommandCode::block_hash_at_height:
        if (record == records.end()) return text("error: Block " + std::to_string(height) + " not found");
        return *base::hex_decode(chain::parse_torrent_metadata(record->second)->info.block_hash);
      case protocol::CommandCode::torrent: {
        base::Bytes served = piece(height, args, records);
        // A refused piece: it has left the branch, when it has one to go to.
        if (std::string_view(reinterpret_cast<const char*>(served.data()), served.size()).starts_with("error: "))
          switched_ = !chain_.after_refusal.empty();
        return served;
      }
      case protocol::CommandCode::wallet_registry_sync:
        if (own_entry_in_registry_) {
          const auto address = *chain::short_address_from_public_key(key_.public_key);
          base::Bytes entry(address.begin(), address.end());
          entry.insert(entry.end(), key_.public_key.begin(), key_.public_key.end());
          return entry;
        }
        [[fallthrough]];
      case protocol::CommandCode::request_valid_nodes:
      case protocol::CommandCode::network_monitor_state:
        if (answers_set_up) return {};
        return text("error: not served");
      case protocol::CommandCode::wallet_register: return text(answers_set_up ? "1" : "error: not served");
      case protocol::CommandCode::add_network_node: return text(answers_set_up ? "Success" : "error: not served");
      case protocol::CommandCode::setup_complete_ack:
        return text(member_ ? "setup_complete_ack" : "error: not served");
      default: return text("error: not served");
    }
  }

  std::string ip_;
  std::uint16_t port_;
  ForgedChain chain_;
  const chain::KeyPair& key_;
  int listener_ = -1;
  int conn_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<int> accepted_;
  LiarLog log_;
  std::vector<std::pair<std::uint32_t, base::Bytes>> flood_;
  bool member_ = false;
  bool own_entry_in_registry_ = false;  // a member that never registers serves its entry
  bool registering_ = false;     // its registration sent, its reply not yet come
  std::vector<base::Bytes> held_;  // the answers written once it has come
  bool switched_ = false;
  std::optional<std::uint32_t> node_height_;  // the highest block the node announced, or its height as it told it
  static constexpr protocol::RequestId kHeightAskId{0x02, 0x22, 0x11};
  bool asking_height_ = false;  // its height request sent, the reply not yet come
  std::string read_end_;  // why the last frame read ended short
  bool dropped_after_join_ = false;
  bool announced_ = false;
  std::vector<std::pair<std::chrono::steady_clock::time_point, base::Bytes>> delayed_;
  std::uint32_t highest_claim_ = 0;
  std::map<std::uint8_t, std::set<base::Bytes>> asked_;  // each command's arguments asked so far
  std::map<std::uint8_t, int> repeats_;                  // and how many requests repeated them
};

// What a liar's run expects the node to ask it for: its records (command
// 12) or none of them.
enum class RecordAsks { any, some, none };

// The liar's second connection, after the node let its first go: the same
// key from the same address, with `chain`, whose claim it raises to `raise`
// above the highest height it answered before.
struct Reconnect {
  ForgedChain chain;
  std::uint32_t raise = 1;
  RecordAsks records = RecordAsks::any;
};

namespace liar_detail {
// Prints what the node asked the liar and whether the node cut its flood.
inline void report(const LyingPeer& liar, const std::string& ip, std::size_t flood_size) {
  if (liar.log().flood_sent < flood_size)
    std::fprintf(stderr, "liar %s: the node cut the link after %zu of %zu flood records\n", ip.c_str(),
                 liar.log().flood_sent, flood_size);
  if (!liar.read_end().empty())
    std::fprintf(stderr, "liar %s: its last read ended: %s\n", ip.c_str(), liar.read_end().c_str());
  if (!liar.log().refused_reply.empty())
    std::fprintf(stderr, "liar %s: the node's last refusal: %s\n", ip.c_str(), liar.log().refused_reply.c_str());
  for (const auto& [command, count] : liar.log().requests)
    std::fprintf(stderr, "liar %s: command %d asked %d times\n", ip.c_str(), command, count);
}
// 4 when no record was asked though some were expected, 5 when one was though none was.
inline int record_code(const LyingPeer& liar, RecordAsks records) {
  if (records == RecordAsks::some && !liar.log().requests.contains(12)) return 4;
  if (records == RecordAsks::none && liar.log().requests.contains(12)) return 5;
  return 0;
}
// Reads `stop` until it gives `wanted` (true) or closes, or `limit` passes.
inline bool wait_for_byte(int stop, char wanted, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (auto now = until - limit; now < until; now = std::chrono::steady_clock::now()) {
    pollfd fd{stop, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char c = 0;
    if (::read(stop, &c, 1) != 1) return false;
    if (c == wanted) return true;
  }
  return false;
}
}  // namespace liar_detail

// Runs a liar with `branch` from its own address `ip` inside the namespace
// of node 3 of the devnet held by `holder`, flooding `flood` after its
// announcement, until `stop` is readable or `serve_for` has passed. Its exit
// status: 0 once the node took its hello as a miner's (and asked for its
// records as `records` expects), 2 when it could not enter the namespace, 3
// when the node refused it, 4 when no record was asked though some were
// expected, 5 when a record was asked though none was.
// With `reconnect`, `stop` speaks: a byte 'c' there closes the first
// connection (so does the node's drop, or `serve_for`), and a byte 'r' then
// opens the second, served as the first until `stop` is readable again or
// `serve_for` has passed; any other byte, or its close, ends the liar. The
// status then covers both: 6 when the second was refused, and 4 or 5 as
// its records expect (a catch-up in the node's set-up of it may ask some).
inline pid_t start_liar(pid_t holder, const std::string& ip, ForgedChain branch,
                        std::vector<std::pair<std::uint32_t, base::Bytes>> flood, const chain::KeyPair& key,
                        int stop, std::chrono::seconds serve_for, RecordAsks records,
                        std::optional<Reconnect> reconnect = std::nullopt) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (!enter_held_namespace(holder, "node3")) ::_exit(2);
  if (std::system(("ip addr add " + ip + "/15 dev eth0").c_str()) != 0) ::_exit(2);
  int code = 0;
  std::uint32_t claimed = branch.claimed_height;
  {
    LyingPeer liar(ip, 9001, std::move(branch), key);
    const std::size_t flood_size = flood.size();
    liar.flood_after_announcement(std::move(flood));
    if (!liar.open("198.18.0.1", 9001)) {
      std::fprintf(stderr, "the node refused the liar: %s\n", liar.log().refusal.c_str());
      ::_exit(3);
    }
    liar.serve(stop, serve_for);
    liar_detail::report(liar, ip, flood_size);
    code = liar_detail::record_code(liar, records);
    claimed = std::max(claimed, liar.highest_claim());
  }
  if (reconnect && liar_detail::wait_for_byte(stop, 'r', serve_for)) {
    reconnect->chain.claimed_height = std::max(reconnect->chain.claimed_height, claimed + reconnect->raise);
    std::fprintf(stderr, "liar %s: connecting again, claiming %u\n", ip.c_str(), reconnect->chain.claimed_height);
    LyingPeer again(ip, 9001, std::move(reconnect->chain), key);
    // The node may take its hello and then end the link in its set-up (a
    // catch-up that takes no block from it): it came back all the same.
    const bool opened = again.open("198.18.0.1", 9001);
    if (!opened && !again.log().miner_answer) {
      std::fprintf(stderr, "the node refused the liar's second connection: %s\n", again.log().refusal.c_str());
      ::_exit(6);
    }
    if (opened) again.serve(stop, serve_for);
    else
      std::fprintf(stderr, "liar %s: the node let its second connection go: %s\n", ip.c_str(),
                   again.log().refusal.c_str());
    liar_detail::report(again, ip + " (again)", 0);
    if (code == 0) code = liar_detail::record_code(again, reconnect->records);
  }
  ::_exit(code);
}

}  // namespace tarnwickfell::test
