// Joining a peer's network picture: the node's self-announcement (command
// 28), the import of the peer's member list (30) and monitor state (54), and
// the monitor actions this node takes or relays (50, 51).
//
// Abstraction. Each exchange runs on the peer session's task and waits at
// most 30 s for its reply; single records that fail are logged and skipped,
// a malformed reply ends the import (records taken before it stay).
//
// Open point. The announcement is unsigned (the hello signs a constant, so
// it does not bind the announcing key to the connection); the receiving node
// therefore never moves an active member to another IP on such a request.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "peers/membership.hpp"
#include "peers/peer_node.hpp"

namespace tarnwickfell::peers {

struct ImportLimits {
  std::chrono::milliseconds reply{30'000};
};

asio::awaitable<std::expected<void, std::string>> network_broadcast(PeerNode& node, const PeerLink& link,
                                                                    bool import, ImportLimits limits = {});

asio::awaitable<std::expected<void, std::string>> import_network_map(PeerNode& node, const PeerLink& link,
                                                                     std::optional<std::string> filter,
                                                                     ImportLimits limits = {});

// The signed map records of miners this node's map lacks, fetched from a
// peer that sent their blocks, so that such a block is judged as a node
// holding the record judges it. A record proves itself by its sponsor's
// signature (import_member_record); a sponsor missing from this node's
// registry is asked of the same peer first, and a record that proves
// nothing is left out (the block is refused as before). The record taken
// gets the mined count the stored chain gives its miner, as a node that
// held it all along counts after a restart.
//
// A peer is asked for its member list (command 30) at most once per
// `spacing`, whatever record is missing: the list holds every record the
// peer had, so a second ask within it could only find what it took since,
// and a node judging many blocks of a lacking miner asks no more often.
// Safe from any task; never from a handler of the link's own command loop,
// which reads the reply.
class MemberRecordFetch {
 public:
  static constexpr std::chrono::milliseconds kAskSpacing{10'000};
  // The blocks the stored chain holds of `address` (at most 250).
  using ChainMinedCount = std::function<std::uint8_t(std::string_view address)>;
  MemberRecordFetch(PeerNode& node, ChainMinedCount mined_on_chain, std::chrono::milliseconds spacing = kAskSpacing,
                    ImportLimits limits = {});

  // The map holds no record of `address`.
  bool lacks(std::string_view address) const;
  // The record of `address` taken from the peer's list when this node lacks
  // it: true when the map holds one afterwards.
  asio::awaitable<bool> fetch(const PeerLink& link, std::string address);

 private:
  // Claims an ask of the peer now, unless one was made within the spacing.
  bool claim_ask(const std::string& peer);

  PeerNode& node_;
  ChainMinedCount mined_on_chain_;
  std::chrono::milliseconds spacing_;
  ImportLimits limits_;
  std::mutex asked_m_;
  std::map<std::string, std::chrono::steady_clock::time_point> asked_;  // by peer text
};

// The body of commands 50 and 51: kind check, local stamping (empty origin
// and own monitor), apply, and on a change the save and the relay to every
// peer but the origin. The reply text, and whether the record changed the
// table (a stale or refused one did not); `unchecked`: refused because this
// node holds no key for its signer, so nothing shows who made its bytes;
// `unseen`: validly signed, refused because this node's map lacks a member
// it names (or holds it no longer active), as maps differ while a network
// forms: it shows nothing against a peer that relayed it.
struct MonitorUpdate {
  std::string reply;
  bool changed = false;
  bool unchecked = false;
  bool unseen = false;
};
asio::awaitable<MonitorUpdate> update_network_monitor(PeerNode& node, MonitorRecord record, std::uint8_t expected_kind,
                                                      std::string origin);

// The registry entry of `address`, a member of the network map whose key
// this node lacks or holds unvouched, taken from the peer that sent a record
// needing it (a relayed membership, a monitor record it signed) and vouched
// for: the sponsor's signed membership stands for it as a registration
// would, and an entry served from here reaches the nodes beyond. Nothing is
// taken for an address the map holds no active record of. True when the
// entry is held and served afterwards.
asio::awaitable<bool> take_member_entry(PeerNode& node, const PeerLink& link, std::string address);

// Command 28's recording of a membership once its fields are read: the
// membership rules, the snapshot and, when the map changed, the relay of
// the stored record to every link acknowledged both ways whose host is not
// `skip_host` (empty: none skipped). `origin` is the sender's remote IP,
// `peer_ip` the host part of its peer text; `scorer` is charged for an IP
// claim (none: nobody is). The blocking work runs on the pool.
// `announcer`: the link of a peer announcing itself (none for a relayed
// record), whose monitor update follows a change.
struct MembershipSource {
  std::string origin;
  std::string peer_ip;
  std::string skip_host;
  protocol::SharedStream announcer;
};
asio::awaitable<AddNodeOutcome> record_membership(PeerNode& node, IpScorer* scorer, MemberRecordIn in,
                                                  MembershipSource from);

// The 742-byte self-announcement frame's body after the request id; none
// when the address or the IP does not convert.
std::optional<base::Bytes> self_announcement_body(std::string_view own_address, std::string_view ip,
                                                  std::uint16_t port, std::uint64_t now_ms);

}  // namespace tarnwickfell::peers
