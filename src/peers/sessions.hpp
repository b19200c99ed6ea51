// Peer sessions: turning an accepted hello into a registered, working miner
// connection (dialled or accepted), the setup-complete acknowledgement, the
// sponsor redirect, and the two seams to the layers above and beside the
// peer network: the command loop (`SessionServer`) and the sync
// (`BootstrapSync`).
//
// Abstraction. A session's setup runs its steps in a fixed order on the
// caller's task: register, serve the peer's requests, exchange wallet
// registries and the node's registration, check height and genesis, announce
// the node and import the peer's map, then sync or acknowledge. Every request
// waits on a response channel that only the session's command loop can fill.
//
// Membership. Only a registered member (the wallet registry holds the key of
// its hello's address) is acknowledged, so only members become ready, count
// for mining and vote; an incoming peer's set-up takes the sync lock (and
// pauses mining) only for a member the node knew before that set-up, and
// the whole set-up, its catch-up included, has a deadline the peer cannot
// stretch (`setup_deadline`; a catch-up that takes no block for
// `catch_up_stall` ends sooner, and the peer is charged BadTorrent when it
// served none); at the bound the connection is ended, which fails the
// catch-up's requests and frees the lock. A set-up that does not get the
// lock within `setup_lock_wait` keeps the link passive instead. One that
// took blocks from the peer keeps mining paused for `post_ack_hold` after its
// acknowledgement, one that took none resumes at once. A peer that answers
// the hello with the node's own key is the node itself: refused.
//
// Readiness. A dialled link set up outside normal mode, or one whose
// bootstrap run failed, sends its acknowledgement once the mode is normal
// again; a passive (behind) peer is acknowledged once it has reached the
// height this node had when the set-up began, or after `passive_grace` behind
// it, since it can fetch our blocks only from a ready link.
//
// Contract. The setup never reads the stream itself and never holds the
// registry lock across a wait. Failures are texts; the failure paths remove
// the registry entry (inline or as a task, as each step says). A sponsor
// named in a refusal is dialled only when its address is a public IPv4
// address of a member in the network map.
#pragma once
#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "peers/network_broadcast.hpp"
#include "peers/membership.hpp"
#include "peers/claim_set.hpp"
#include "peers/outbound_hello.hpp"

namespace tarnwickfell::peers {

inline constexpr std::string_view kDuplicateConnectionText =
    "The connection is already in the connection manager Please wait 10 minutes and try again";
inline constexpr std::string_view kSelfConnectionText =
    "Refused a connection to this node itself: the peer answered with this node's own key";

// The request server's side of a peer session, which node/ passes in.
class SessionServer {
 public:
  virtual ~SessionServer() = default;
  // Starts the command loop of a dialled connection as a task of its own.
  virtual void start_command_loop(std::string peer_text, protocol::SharedStream stream) = 0;
  // The duplicate-connection probe: true when the recorded miner connection
  // of this IP was stale and has been removed.
  virtual asio::awaitable<bool> connection_memory_manager(std::string ip_text) = 0;
};

// The sync's side of a peer session: the bootstrap sync after a start-up
// connection (or, with `sync` clear, only the discovery of more peers), and
// the catch-up and post-sync checks of an incoming peer that is ahead.
class BootstrapSync {
 public:
  virtual ~BootstrapSync() = default;
  virtual asio::awaitable<std::expected<void, std::string>> run_bootstrap_sync(std::string peer,
                                                                               protocol::SharedStream stream,
                                                                               bool discovery, bool sync) = 0;
  virtual asio::awaitable<std::expected<void, std::string>> catch_up(const PeerLink& link,
                                                                     std::uint32_t remote_height) = 0;
  // After an incoming peer's catch-up: its torrent candidates, the fork
  // check when they were staged or the peer is higher, and the governance
  // state when the peer was far ahead. Failure texts carry their prefix.
  virtual asio::awaitable<std::expected<void, std::string>> post_sync_check(const PeerLink& link,
                                                                            std::uint32_t local_height,
                                                                            std::uint32_t remote_height,
                                                                            bool far_ahead) = 0;
  // A peer whose catch-up ran past its bound, its answers serving no block:
  // none of its claims is walked for the stall hold, whatever height it
  // names next. Without a fork memory, nothing.
  virtual void hold_stalled_peer(const std::string& peer, std::uint32_t claimed_height) {
    (void)peer;
    (void)claimed_height;
  }
};

// How long a redial of a dropped miner peer waits, per address: the first
// drop in a quiet spell is redialled at once (a link lost to a hiccup comes
// back at once); each further drop doubles the wait, from `first` (5 s) up
// to `most` (320 s): 0, 5, 10, 20, 40, 80, 160, 320, 320 … seconds. A drop
// after `quiet` (10 min) without one starts afresh. A peer that drops every
// link it is given (a charge, a refusal) is dialled a few times an hour,
// not dozens a second, and its set-ups never add up to a flood on either
// side. In memory, for at most kAddresses addresses; safe across threads.
class RedialBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kAddresses = 4'096;
  RedialBackoff(std::chrono::milliseconds first = std::chrono::seconds(5),
                std::chrono::milliseconds most = std::chrono::seconds(320),
                std::chrono::milliseconds quiet = std::chrono::minutes(10))
      : first_(first), most_(most), quiet_(quiet) {}
  // Notes a drop of `ip` at `now`; the wait before its first redial.
  std::chrono::milliseconds drop(const std::string& ip, Clock::time_point now);
  void set(std::chrono::milliseconds first, std::chrono::milliseconds most, std::chrono::milliseconds quiet) {
    std::lock_guard g(m_);
    first_ = first;
    most_ = most;
    quiet_ = quiet;
  }

 private:
  struct Drops {
    std::uint32_t count = 0;
    Clock::time_point last;
  };
  std::mutex m_;
  std::chrono::milliseconds first_, most_, quiet_;
  std::map<std::string, Drops> drops_;
};

// What the sessions need beyond the node context.
struct SessionNode {
  using LocalGenesis = std::function<std::expected<std::optional<std::string>, std::string>()>;
  SessionNode(PeerNode& n, SessionServer& srv, BootstrapSync& sy, const NodeHelloIdentity& id,
              OutboundHelloSettings h, LocalGenesis genesis)
      : node(n), server(srv), sync(sy), identity(id), hello(std::move(h)), local_genesis(std::move(genesis)) {}
  PeerNode& node;
  SessionServer& server;
  BootstrapSync& sync;
  const NodeHelloIdentity& identity;
  OutboundHelloSettings hello;  // listen IP and advertised endpoint text
  OutboundHelloLimits hello_limits;
  // The block hash of the local block 0 (none without one).
  LocalGenesis local_genesis;
  QueryLimits queries;
  EnrollmentLimits enrollment;
  ImportLimits imports;
  std::chrono::milliseconds ack_reply{10'000};
  std::chrono::milliseconds ack_retry{10'000};
  // A link whose set-up acknowledgement, sent, stays unanswered through the
  // retries for this long is ended (at the defaults, in the third retry
  // round, about two minutes after the first retry): a peer that holds a link open
  // and never answers would otherwise be asked every ack_retry for ever.
  std::chrono::milliseconds ack_give_up{60'000};
  std::chrono::milliseconds sponsor_pause{2'000};
  std::chrono::milliseconds passive_watch{5'000};
  std::chrono::milliseconds passive_grace{30'000};
  std::chrono::milliseconds mode_watch{1'000};
  // An incoming set-up ends within `setup_deadline`, its catch-up included,
  // and a catch-up that takes no block for `catch_up_stall` ends sooner.
  std::chrono::milliseconds setup_deadline{120'000};
  std::chrono::milliseconds catch_up_stall{30'000};
  std::chrono::milliseconds post_ack_hold{15'000};
  // How long an incoming member's set-up waits for the sync lock, which
  // others' set-ups and checks hold one at a time: past it the link is kept
  // passive and acknowledged by the passive watch, not held until the
  // set-up's deadline ends it (a burst of joins would otherwise drop links
  // that were ready meanwhile).
  std::chrono::milliseconds setup_lock_wait{20'000};
  std::chrono::milliseconds liveness_interval{30'000};
  std::chrono::milliseconds liveness_reply{30'000};
  std::chrono::milliseconds reconnect_pause{30'000};
  std::chrono::milliseconds bootstrap_retry_pause{5'000};
  // Charged for a registry reply that no node serves (none: nobody is).
  IpScorer* scorer = nullptr;
  RedialBackoff redials;
  ClaimSet reconnects;   // "peer:<ip>" and "topology"
  ClaimSet ack_retries;  // peer texts
};

// The join mode logged for a peer height (it changes nothing that is sent).
std::string_view join_mode(std::uint32_t remote_height);
// The socket-address token after "sponsor=" in a refusal text, or none.
std::optional<std::string> sponsor_from_failure_text(std::string_view text);

// Whether the miner registered under the peer text has its hello's wallet
// in the registry (false without such an entry).
asio::awaitable<bool> peer_is_registered_member(SessionNode& s, std::string peer_text);

// Sends nothing (false) to a peer that is no registered member.
asio::awaitable<bool> setup_complete_ack(SessionNode& s, std::string peer_text);
// Starts the retry task for the peer (one per peer text).
void spawn_connection_task(SessionNode& s, std::string peer_text);

asio::awaitable<std::expected<void, std::string>> outbound_session_setup(SessionNode& s, protocol::SharedStream stream,
                                                                         std::string peer_text,
                                                                         std::string peer_short_address,
                                                                         bool bootstrap);
asio::awaitable<std::expected<void, std::string>> handshake_with_sponsor_redirect(SessionNode& s,
                                                                                  asio::ip::tcp::endpoint peer,
                                                                                  std::string peer_text,
                                                                                  bool bootstrap);

// What follows once a miner link is ready: a held announcement of the peer
// recorded, then this node's own announcement (command 28), to a dialled
// peer always and followed by the import of its whole map, to an accepted
// one while self-announcement needs no sponsor's standing and followed by
// the import of this node's own record. A step that fails drops the link.
asio::awaitable<void> announce_over_ready_link(SessionNode& s, std::string peer_text, protocol::SharedStream stream,
                                               ConnectionDirection direction, std::optional<HeldAnnouncement> held);

// The set-up of an accepted miner, beside its command loop.
asio::awaitable<void> run_incoming_peer_setup(SessionNode& s, std::string connection_address,
                                              protocol::SharedStream stream);

}  // namespace tarnwickfell::peers
