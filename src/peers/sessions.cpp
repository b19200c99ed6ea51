// Outbound and incoming session set-up, the setup-complete acknowledgement
// with its retry task and the sponsor redirect.
#include "peers/sessions.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>

#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"
#include "peers/catch_up_watchdog.hpp"

namespace tarnwickfell::peers {
namespace {

constexpr std::string_view kHandshakeStateTarget = "tarnwickfell::rpc::client::handshake_processing";
constexpr std::string_view kHandshakeTarget = "tarnwickfell::rpc::client::handshake";
constexpr std::string_view kAckTarget = "tarnwickfell::records::memory::connections";
constexpr std::string_view kIncomingTarget = "tarnwickfell::rpc::server::handshake";
constexpr std::string_view kAckText = "setup_complete_ack";

using Outcome = std::expected<void, std::string>;

// The entry removal of a failed step, as a task of its own.
void drop_peer_task(PeerNode& node, protocol::SharedStream stream) {
  spawn_task(node, [&node, stream]() -> asio::awaitable<void> {
    node.registry->remove_peer_connections(stream);
    co_return;
  });
}

std::uint32_t unix_seconds() {
  return static_cast<std::uint32_t>(system_now_ms() / 1000);
}

// A copy of the miner entry registered under an address text (host, port).
std::optional<ConnectionEntry> miner_entry(const ConnectionRegistry& registry, std::string_view address) {
  auto hp = split_host_port(address);
  if (!hp) return std::nullopt;
  const base::Bytes ip = chain::ip_to_binary16(hp->host);
  auto e = registry.miner_entry_for_ip(ip);
  if (!e || e->port != hp->port) return std::nullopt;
  return e;
}

// The wallet address of the entry that holds this stream (empty: none).
std::string wallet_of_stream(const ConnectionRegistry& registry, const protocol::SharedStream& stream) {
  for (const auto& e : registry.entries())
    if (e.stream == stream) return e.wallet_address;
  return {};
}

// What an incoming peer's registry may add: every entry when the network map
// holds an active record of its wallet (the network vouches for it), else
// only the entry of its own address, which its signed hello proves.
RegistryScope incoming_registry_scope(const PeerNode& node, const std::string& wallet) {
  if (auto record = node.map->record(wallet); record && record->active()) return RegistryScope::whole();
  auto address = chain::parse_short_address(wallet);
  if (!address) return RegistryScope{base::Bytes{}};  // matches no entry
  return RegistryScope{base::Bytes(address->begin(), address->end())};
}

// The registry-sync charge of a peer: the bare IP of its address text.
RegistryReplyCharge registry_reply_charge(SessionNode& s, std::string_view peer) {
  if (!s.scorer) return {};
  auto hp = split_host_port(peer);
  if (!hp) return {};
  return [scorer = s.scorer, ip = hp->host](const std::string&) {
    scorer->score_ip(ip, peer_role_text(PeerRole::Miner), IpPenaltyReason::BadRpcCall, unix_seconds());
  };
}

}  // namespace

asio::awaitable<bool> peer_is_registered_member(SessionNode& s, std::string peer) {
  auto e = miner_entry(*s.node.registry, peer);
  if (!e) co_return false;
  auto address = chain::parse_short_address(e->wallet_address);
  if (!address) co_return false;
  const base::Bytes bytes(address->begin(), address->end());
  co_return co_await protocol::run_blocking(*s.node.pool, [&s, &bytes] { return s.node.wallets->holds_own_key(bytes); });
}

std::string_view join_mode(std::uint32_t remote_height) {
  return remote_height <= kSelfAddLimit ? "bootstrap_unsigned_request" : "sponsored_add";
}

std::optional<std::string> sponsor_from_failure_text(std::string_view text) {
  const auto at = text.find("sponsor=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view token = text.substr(at + 8);
  const auto end = token.find_first_of(" \t\r\n\f\v");
  if (end != std::string_view::npos) token = token.substr(0, end);
  auto strip = [](char c) { return c == '"' || c == '\'' || c == ',' || c == ';'; };
  while (!token.empty() && strip(token.front())) token.remove_prefix(1);
  while (!token.empty() && strip(token.back())) token.remove_suffix(1);
  auto hp = split_host_port(token);
  if (!hp) return std::nullopt;
  const bool bracketed = !token.empty() && token.front() == '[';
  std::error_code ec;
  auto ip = asio::ip::make_address(hp->host, ec);
  if (ec || (ip.is_v6() != bracketed)) return std::nullopt;
  return std::string(token);
}

namespace {

// How one acknowledgement ended: acknowledged, not sent (the peer is no
// registered member or its link not ready for it), or sent and unanswered.
enum class AckEnd { acknowledged, not_sent, unanswered };

asio::awaitable<AckEnd> acknowledge_setup(SessionNode& s, const std::string& peer) {
  ConnectionRegistry& registry = *s.node.registry;
  if (registry.miner_peer_is_ready(peer)) co_return AckEnd::acknowledged;
  if (!co_await peer_is_registered_member(s, peer)) co_return AckEnd::not_sent;
  auto begun = registry.with_write_lock([&] { return registry.begin_setup_ack_locked(peer); });
  if (!begun) co_return AckEnd::not_sent;
  const protocol::SharedStream stream = begun->first;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto reg = s.node.channels->register_response_channel(stream, peer, 55);
    const ChannelKey key{stream ? stream->id() : 0, reg.id};
    const auto frame = protocol::encode_request_frame(55, reg.id, {});
    if (!co_await write_to_peer_stream(registry, stream, frame, peer)) {
      s.node.channels->retire_response_channel(key);
      continue;
    }
    auto payload = co_await reg.receiver->receive(s.ack_reply);
    s.node.channels->retire_response_channel(key);
    if (payload && base::as_chars(*payload) == kAckText) {
      const bool confirmed = registry.with_write_lock([&] { return registry.confirm_setup_ack_locked(peer); });
      co_return (confirmed || registry.miner_peer_is_ready(peer)) ? AckEnd::acknowledged : AckEnd::not_sent;
    }
    base::log_warn(kAckTarget, "[handshake_state] setup-complete acknowledgement failed: peer={} attempt={}/3", peer,
                   attempt);
  }
  co_return AckEnd::unanswered;
}

}  // namespace

asio::awaitable<bool> setup_complete_ack(SessionNode& s, std::string peer) {
  co_return co_await acknowledge_setup(s, peer) == AckEnd::acknowledged;
}

namespace {

// A link set up while the node syncs or reorganises: its acknowledgement
// waits for normal mode (nothing else would send it) and ends with the
// connection.
void acknowledge_when_normal(SessionNode& s, std::string peer, protocol::SharedStream stream) {
  spawn_task(s.node, [&s, peer, stream]() -> asio::awaitable<void> {
    for (;;) {
      if (s.node.registry->find_miner_stream(peer) != stream) co_return;
      if (s.node.flags->mode() == NodeMode::Normal) break;
      co_await sleep_for(s.mode_watch);
    }
    if (!co_await setup_complete_ack(s, peer)) spawn_connection_task(s, peer);
  });
}

}  // namespace

void spawn_connection_task(SessionNode& s, std::string peer) {
  spawn_task(s.node, [&s, peer]() -> asio::awaitable<void> {
    if (!s.ack_retries.claim(peer)) co_return;
    std::optional<std::chrono::steady_clock::time_point> unanswered_since;
    for (;;) {
      co_await sleep_for(s.ack_retry);
      const protocol::SharedStream stream = s.node.registry->find_miner_stream(peer);
      if (!stream || s.node.registry->miner_peer_is_ready(peer)) break;
      const AckEnd end = co_await acknowledge_setup(s, peer);
      if (end == AckEnd::acknowledged) break;
      const auto now = std::chrono::steady_clock::now();
      if (end != AckEnd::unanswered) {
        unanswered_since.reset();
        continue;
      }
      if (!unanswered_since) unanswered_since = now;
      if (now - *unanswered_since < s.ack_give_up) continue;
      base::log_warn(kAckTarget,
                     "[handshake_state] setup-complete acknowledgement unanswered for {} s; ending the link: peer={}",
                     std::chrono::duration_cast<std::chrono::seconds>(now - *unanswered_since).count(), peer);
      s.node.registry->remove_peer_connections(stream);
      stream->shutdown_both();
      break;
    }
    s.ack_retries.release(peer);
  });
}

// Two nodes that dial each other at once can each answer the other's hello
// before their own is answered. Each then holds the other's incoming
// connection, still in set-up, when its own dialled one comes to register,
// and the liveness probe cannot settle it: the far end of that incoming
// connection is the other node's dialled one, whose requests are served only
// once it registers. Both probes would time out, each node drop the link the
// other keeps, and both links die, again at every redial. Both decide alike
// instead, with nothing asked: the link dialled by the smaller address stays.
// The attempt to register and the look at the link in the way are one step
// under the registry's lock: the other node gives its dialled link up as soon
// as it has decided, and a link that left in between would leave this node
// with no entry to settle against and its own link refused as well.
enum class DialledLink { registered, theirs_stays, refused };

DialledLink register_dialled_link(ConnectionRegistry& registry, const HostPort& peer, std::string_view peer_address,
                                  std::string_view own_address, const protocol::SharedStream& stream) {
  return registry.with_write_lock([&] {
    auto reg = [&] {
      return registry.register_connection_locked(peer.host, peer_address, stream, peer.port,
                                                 ConnectionDirection::Outgoing, PeerRole::Miner);
    };
    if (reg()) return DialledLink::registered;
    const base::Bytes ip = chain::ip_to_binary16(peer.host);
    auto theirs = registry.entry_for_ip_role_locked(ip, peer_role_text(PeerRole::Miner));
    if (!theirs || theirs->ready || theirs->wallet_address != peer_address || theirs->port != peer.port ||
        theirs->direction != connection_direction_text(ConnectionDirection::Incoming))
      return DialledLink::refused;
    if (peer_address < own_address) return DialledLink::theirs_stays;
    registry.remove_connection_locked(ConnectionDirection::Incoming, peer.host, peer.port);
    return reg() ? DialledLink::registered : DialledLink::refused;
  });
}

namespace {

// The deadline of a set-up, and the waits of its steps cut to what is left of it.
struct SetupClock {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds left() const {
    const auto d = deadline - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(d));
  }
  bool passed() const { return left().count() == 0; }
  QueryLimits queries(QueryLimits q) const {
    q.height = std::min(q.height, left());
    q.vote = std::min(q.vote, left());
    return q;
  }
  ImportLimits imports(ImportLimits i) const {
    i.reply = std::min(i.reply, left());
    return i;
  }
  EnrollmentLimits enrollment(EnrollmentLimits e) const {
    e.reply = std::min(e.reply, left());
    e.retry_pause = std::min(e.retry_pause, left());
    return e;
  }
};

}  // namespace

asio::awaitable<Outcome> outbound_session_setup(SessionNode& s, protocol::SharedStream stream, std::string peer,
                                                std::string peer_short_address, bool bootstrap) {
  PeerNode& node = s.node;
  ConnectionRegistry& registry = *node.registry;
  // A peer with this node's own key is this node, dialled through one of its
  // own addresses: nothing is registered and the stream closes.
  if (peer_short_address == node.own_address()) {
    base::log_warn(kHandshakeStateTarget, "[handshake_state] refused connection to itself: peer={}", peer);
    if (stream) stream->shutdown_both();
    co_return std::unexpected(std::string(kSelfConnectionText));
  }
  // 2. Register.
  auto hp = split_host_port(peer);
  bool registered = false;
  if (hp) {
    auto reg = [&] { return register_dialled_link(registry, *hp, peer_short_address, node.own_address(), stream); };
    auto outcome = reg();
    if (outcome == DialledLink::theirs_stays) co_return std::unexpected(std::string(kDuplicateConnectionText));
    if (outcome == DialledLink::refused && co_await s.server.connection_memory_manager(hp->host)) outcome = reg();
    registered = outcome == DialledLink::registered;
  }
  if (!registered) co_return std::unexpected(std::string(kDuplicateConnectionText));
  // 3. Serve the peer's requests (and route its replies) on this connection.
  s.server.start_command_loop(peer, stream);
  const PeerLink link = node.link(peer, stream);
  // The set-up up to the map import has the incoming set-up's bound: no
  // peer holds it longer by answering each of its many requests just in time.
  const SetupClock clock{std::chrono::steady_clock::now() + s.setup_deadline};
  const std::string past_deadline =
      "set-up ran past its deadline of " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.setup_deadline).count()) + " s";
  // 4-6.
  if (auto r = co_await wallet_registry_sync("outgoing peer", link, *node.wallets, *node.pool,
                                            clock.enrollment(s.enrollment), registry_reply_charge(s, peer));
      !r || clock.passed()) {
    registry.remove_peer_connections(stream);
    co_return std::unexpected("Wallet registry sync failed after handshake: " + (r ? past_deadline : r.error()));
  }
  registry.mark_registry_synced(peer);
  if (auto r = co_await enroll_node_wallet(link, *node.wallets, *node.wallet, *node.pool, clock.enrollment(s.enrollment));
      !r || clock.passed()) {
    registry.remove_peer_connections(stream);
    co_return std::unexpected("Wallet registration failed after handshake: " + (r ? past_deadline : r.error()));
  }
  // 7-8.
  auto height = co_await remote_height(link, clock.queries(s.queries));
  if (!height || clock.passed()) {
    drop_peer_task(node, stream);
    co_return std::unexpected("Remote height lookup failed before network join: " +
                              (height ? past_deadline : height.error()));
  }
  if (auto g = co_await genesis_compat(link, *height, s.local_genesis(), clock.queries(s.queries)); !g) {
    drop_peer_task(node, stream);
    co_return std::unexpected("Genesis compatibility check failed: " + g.error());
  }
  // 9-11. The map is imported now; the announcement of this node waits for
  // the link to be ready (`announce_over_ready_link`), since the peer takes
  // a membership only over a link whose set-up both ends acknowledged.
  base::log_info(kHandshakeStateTarget,
                 "[handshake_state] peer={} remote_height={} self_add_block={} self_add_limit={} join_mode={}", peer,
                 *height, 0, kSelfAddLimit, join_mode(*height));
  if (auto i = co_await import_network_map(node, link, std::nullopt, clock.imports(s.imports)); !i || clock.passed()) {
    drop_peer_task(node, stream);
    co_return std::unexpected("Network join/map sync failed: " + (i ? past_deadline : i.error()));
  }
  registry.mark_network_announced(peer);
  // 12-14. A bootstrap run acknowledges the waiting links only when it
  // succeeds; one that failed (its sync peer went silent behind a cut, say)
  // leaves this link to be acknowledged like any link set up while the node
  // syncs: once the node is back in normal mode. Without that nothing would
  // ever send it, and the link would stay unready on both sides.
  if (bootstrap) {
    spawn_task(node, [&s, peer, stream]() -> asio::awaitable<void> {
      auto r = co_await s.sync.run_bootstrap_sync(peer, stream, true, true);
      if (r) co_return;
      std::fprintf(stderr, "[bootstrap] error: %s\n", r.error().c_str());
      acknowledge_when_normal(s, peer, stream);
    });
    co_return Outcome{};
  }
  if (node.flags->mode() != NodeMode::Normal) {
    acknowledge_when_normal(s, peer, stream);
    co_return Outcome{};
  }
  if (!co_await setup_complete_ack(s, peer)) spawn_connection_task(s, peer);
  co_return Outcome{};
}

namespace {

asio::awaitable<std::expected<void, std::string>> dial_once(SessionNode& s, asio::ip::tcp::endpoint peer,
                                                            std::string peer_text, bool bootstrap) {
  auto accepted = co_await outbound_handshake(peer, peer_text, s.identity, s.hello, unix_seconds(), s.hello_limits);
  if (!accepted) co_return std::unexpected(std::move(accepted.error().text));
  co_return co_await outbound_session_setup(s, std::move(accepted->stream), std::move(peer_text),
                                            std::move(accepted->peer_short_address), bootstrap);
}

// A sponsor is dialled only when it is a public IPv4 member of the map.
bool sponsor_is_member(PeerNode& node, const HostPort& sponsor) {
  if (!parse_public_ipv4(sponsor.host)) return false;
  return node.map->with_lock([&](NetworkMap::Table& t) {
    for (const auto& [address, r] : t)
      if (r.active() && r.ip == sponsor.host && r.port == sponsor.port) return true;
    return false;
  });
}

}  // namespace

asio::awaitable<Outcome> handshake_with_sponsor_redirect(SessionNode& s, asio::ip::tcp::endpoint peer,
                                                         std::string peer_text, bool bootstrap) {
  auto first = co_await dial_once(s, peer, peer_text, bootstrap);
  if (first) co_return first;
  auto sponsor = sponsor_from_failure_text(first.error());
  if (!sponsor) co_return first;
  auto hp = split_host_port(*sponsor);
  std::error_code ec;
  const auto ip = asio::ip::make_address(hp->host, ec);
  const asio::ip::tcp::endpoint target(ip, hp->port);
  if (target == peer) co_return first;
  if (!sponsor_is_member(s.node, *hp)) {
    base::log_info(kHandshakeTarget, "[handshake] peer {} named sponsor {} that is no public member; not dialled",
                   peer_text, *sponsor);
    co_return first;
  }
  base::log_info(kHandshakeTarget, "[handshake] peer {} rejected network add; trying sponsor {}", peer_text, *sponsor);
  co_await sleep_for(s.sponsor_pause);
  auto second = co_await dial_once(s, target, *sponsor, bootstrap);
  if (second) co_return second;
  co_return std::unexpected("Sponsor redirect failed: original=" + first.error() + "; sponsor=" + *sponsor +
                            "; sponsor_error=" + second.error());
}

namespace {

bool stream_is_current(PeerNode& node, std::string_view address, const protocol::SharedStream& stream) {
  return node.registry->find_miner_stream(address) == stream;
}

// Whether our acknowledgement of this very connection was confirmed (the
// peer's own acknowledgement may still be due).
bool ack_confirmed(const ConnectionRegistry& registry, std::string_view address, const protocol::SharedStream& stream) {
  auto e = miner_entry(registry, address);
  return e && e->stream == stream && e->setup_ack_confirmed;
}

// A behind (or not yet registered) peer: acknowledged once it has caught up
// with `level`, the height this node stood at when the set-up began, or once
// it has been behind that for the grace period, since a peer can fetch our
// blocks only over a ready link. The blocks this node saved since are not the
// peer's lag: it can fetch them only once acknowledged, and a miner that finds
// a block within a watch period of the set-up would otherwise hold a level
// peer for the whole grace period. Ends with the connection (or when another
// connection of that address replaced it).
void watch_passive_peer(SessionNode& s, std::string address, protocol::SharedStream stream, std::uint32_t level) {
  spawn_task(s.node, [&s, address, stream, level]() -> asio::awaitable<void> {
    const PeerLink link = s.node.link(address, stream);
    std::optional<std::chrono::steady_clock::time_point> behind_since;
    for (;;) {
      co_await sleep_for(s.passive_watch);
      if (!stream_is_current(s.node, address, stream)) co_return;
      auto remote = co_await remote_height(link, s.queries);
      if (!remote) continue;
      if (*remote < level) {
        const auto now = std::chrono::steady_clock::now();
        if (!behind_since) behind_since = now;
        if (now - *behind_since < s.passive_grace) continue;
      }
      if (co_await setup_complete_ack(s, address)) co_return;
      if (ack_confirmed(*s.node.registry, address, stream)) {
        // Ours is done; the peer's own acknowledgement makes the link ready.
        spawn_connection_task(s, address);
        co_return;
      }
    }
  });
}

enum class Phase { ready, passive };

// The set-up's deadline: what is left of it, and request limits cut to it.

// A peer that claimed blocks, answered, and served none in the time it had.
void charge_silent_sync_peer(SessionNode& s, const std::string& address) {
  auto hp = split_host_port(address);
  if (!s.scorer || !hp) return;
  spawn_task(s.node, [&s, ip = hp->host]() -> asio::awaitable<void> {
    co_await protocol::run_blocking(*s.node.pool, [&] {
      s.scorer->score_ip(ip, peer_role_text(PeerRole::Miner), IpPenaltyReason::BadTorrent, unix_seconds());
      return 0;
    });
  });
}

}  // namespace

asio::awaitable<void> run_incoming_peer_setup(SessionNode& s, std::string address, protocol::SharedStream stream) {
  PeerNode& node = s.node;
  const PeerLink link = node.link(address, stream);
  SetupClock clock{std::chrono::steady_clock::now() + s.setup_deadline};
  // What a passive peer has to reach to be acknowledged.
  const std::uint32_t level = node.height();
  // The set-up's bound, its catch-up included, which nothing the peer does stretches.
  CatchUpWatchdog watchdog(node.executor, *node.registry, node.height, "[startup] incoming peer set-up",
                           std::string(kIncomingTarget), address, stream, clock.deadline, s.catch_up_stall);
  auto fail = [&](std::string_view message, const std::string& error) {
    base::log_error(kIncomingTarget, "{}{}", message, error);
    node.registry->remove_peer_connections(stream);
  };
  auto stopped = [&] {
    if (stream_is_current(node, address, stream)) return false;
    base::log_warn(kIncomingTarget,
                   "[startup] incoming peer setup stopped because its stream was removed or replaced: peer={}", address);
    return true;
  };
  const std::string deadline_text =
      "set-up ran past its deadline of " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.setup_deadline).count()) + " s";
  // A peer with this node's own key is this node, dialled through one of its
  // own addresses.
  const std::string wallet = wallet_of_stream(*node.registry, stream);
  if (wallet == node.own_address())
    co_return fail("[startup] incoming peer refused: ", std::string(kSelfConnectionText));
  // Only a key this node knew before this set-up may take the sync lock: the
  // registry sync below takes the peer's own entry from the peer itself.
  const bool member = co_await peer_is_registered_member(s, address);
  // Join phase.
  if (auto r = co_await wallet_registry_sync("incoming peer", link, *node.wallets, *node.pool,
                                             clock.enrollment(s.enrollment), registry_reply_charge(s, address),
                                             incoming_registry_scope(node, wallet));
      !r)
    co_return fail("[startup] incoming peer wallet registry sync failed: ", r.error());
  if (stopped()) co_return;
  // The peer's own entry came in unvouched, as a synced entry does; its
  // signed hello proves it as a registration would, so it is served from
  // here on and reaches the network with the peer's membership (a peer that
  // never sends a registration of its own is registered all the same).
  if (auto own = chain::parse_short_address(wallet))
    (void)co_await protocol::run_blocking(*node.pool, [&] {
      const base::Bytes key(own->begin(), own->end());
      return node.wallets->holds_own_key(key) && node.wallets->vouch_for(key).value_or(false);
    });
  node.registry->mark_registry_synced(address);
  if (clock.passed()) co_return fail("[startup] incoming peer wallet registry sync failed: ", deadline_text);
  if (auto r = co_await enroll_node_wallet(link, *node.wallets, *node.wallet, *node.pool, clock.enrollment(s.enrollment));
      !r)
    co_return fail("[startup] incoming peer wallet registration failed: ", r.error());
  if (stopped()) co_return;
  auto height = co_await remote_height(link, clock.queries(s.queries));
  if (!height) co_return fail("[startup] incoming peer remote height lookup failed before network join: ", height.error());
  if (stopped()) co_return;
  if (auto g = co_await genesis_compat(link, *height, s.local_genesis(), clock.queries(s.queries)); !g)
    co_return fail("[startup] incoming peer genesis compatibility check failed: ", g.error());
  // The announcement of this node follows once the link is ready.
  node.registry->mark_network_announced(address);

  // Sync phase. Only a member known before the set-up may take the sync
  // lock: any other miner stays passive (the watcher acknowledges it once it
  // is registered).
  std::optional<MiningPauseGuard> guard;
  bool caught_up = false;  // blocks were taken from the peer
  bool served_nothing = false;  // the catch-up ended at its bound without a block, the peer answering
  std::uint32_t claimed = 0;    // the height the peer claimed for that catch-up
  auto phase = co_await [&]() -> asio::awaitable<std::expected<Phase, std::string>> {
    if (!member) {
      base::log_warn(kIncomingTarget,
                     "[startup] incoming peer's wallet is not registered; keeping connection passive without pausing "
                     "mining: peer={}",
                     address);
      co_return Phase::passive;
    }
    std::uint32_t local = node.height();
    auto remote = co_await remote_height(link, clock.queries(s.queries));
    if (!remote) co_return std::unexpected(remote.error());
    if (auto g = co_await genesis_compat(link, *remote, s.local_genesis(), clock.queries(s.queries)); !g)
      co_return std::unexpected(g.error());
    auto genesis = s.local_genesis();
    bool has_genesis = genesis && *genesis;
    bool far_ahead = true;
    if (has_genesis) {
      far_ahead = *remote > local + 10;
      if (*remote < local) {
        base::log_warn(kIncomingTarget,
                       "[startup] incoming peer is behind local chain; keeping connection passive until peer catches "
                       "up: local_height={} remote_height={}",
                       local, *remote);
        co_return Phase::passive;
      }
    }
    if (clock.passed()) co_return std::unexpected(deadline_text);
    {
      const auto until = std::min(clock.deadline, std::chrono::steady_clock::now() + s.setup_lock_wait);
      auto paused = co_await pause_mining_until(*node.flags, until);
      if (!paused) {
        base::log_warn(kIncomingTarget,
                       "[startup] incoming peer set-up found the sync lock held by others for {} ms; keeping "
                       "connection passive without pausing mining: peer={}",
                       s.setup_lock_wait.count(), address);
        co_return Phase::passive;
      }
      guard.emplace(std::move(*paused));
    }
    local = node.height();
    remote = co_await remote_height(link, clock.queries(s.queries));
    if (!remote) co_return std::unexpected(remote.error());
    if (auto g = co_await genesis_compat(link, *remote, s.local_genesis(), clock.queries(s.queries)); !g)
      co_return std::unexpected(g.error());
    genesis = s.local_genesis();
    has_genesis = genesis && *genesis;
    if (has_genesis && *remote < local) {
      base::log_warn(kIncomingTarget,
                     "[startup] incoming peer fell behind while waiting for chain access; keeping connection passive: "
                     "local_height={} remote_height={}",
                     local, *remote);
      co_return Phase::passive;
    }
    if (!(has_genesis && *remote <= local + 10)) {
      if (clock.passed()) co_return std::unexpected(deadline_text);
      // Within the set-up's deadline, and with a block at least every stall time.
      watchdog.catching_up(local);
      auto c = co_await s.sync.catch_up(link, *remote);
      watchdog.caught_up();
      if (!c) {
        served_nothing = watchdog.expired() && node.height() == local && watchdog.peer_sent_bytes();
        claimed = *remote;
        co_return std::unexpected("incoming sync error: " + c.error());
      }
      auto after = s.local_genesis();
      caught_up = node.height() != local || (!has_genesis && after && *after);
      if (!has_genesis && !(after && *after) && *remote != 0)
        co_return std::unexpected(std::string("incoming sync completed without obtaining remote genesis"));
    }
    local = node.height();
    remote = co_await remote_height(link, clock.queries(s.queries));
    if (!remote) co_return std::unexpected(remote.error());
    if (clock.passed()) co_return std::unexpected(deadline_text);
    if (auto c = co_await s.sync.post_sync_check(link, local, *remote, far_ahead); !c)
      co_return std::unexpected(c.error());
    if (clock.passed()) co_return std::unexpected(deadline_text);
    co_return Phase::ready;
  }();
  watchdog.disarm();
  if (!phase || *phase == Phase::passive) guard.reset();
  // Held as the live catch-up holds such a peer: a claim one block higher
  // on its next link would otherwise start the same stalled catch-up again.
  if (served_nothing) {
    s.sync.hold_stalled_peer(address, claimed);
    charge_silent_sync_peer(s, address);
  }
  if (!phase) co_return fail("[startup] incoming peer chain sync failed: ", phase.error());
  if (*phase == Phase::passive) co_return watch_passive_peer(s, address, stream, level);
  if (!co_await setup_complete_ack(s, address)) spawn_connection_task(s, address);
  // The hold lets announcements that came during a download arrive before
  // the node mines on the tip it just took; without a download there is
  // nothing stale to wait for.
  if (caught_up) co_await sleep_for(s.post_ack_hold);
  guard.reset();
}

asio::awaitable<void> announce_over_ready_link(SessionNode& s, std::string peer, protocol::SharedStream stream,
                                               ConnectionDirection direction, std::optional<HeldAnnouncement> held) {
  // Started by the readiness check under the registry's lock, which a task
  // begun in place would still hold: the work goes on from a fresh turn.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  PeerNode& node = s.node;
  const PeerLink link = node.link(peer, stream);
  auto fail = [&](std::string_view step, const std::string& error) {
    base::log_warn(kHandshakeStateTarget, "[handshake_state] {} over a ready link failed: peer={} error={}", step, peer,
                   error);
    node.registry->remove_peer_connections(stream);
  };
  if (held) {
    // The older node that sent it imported this node's map before it got
    // ready: the relay of its own record goes to it as well.
    auto hp = split_host_port(peer);
    MemberRecordIn in{held->address, held->ip, held->port, "", held->joined_at, held->signature};
    MembershipSource from{held->origin, hp ? hp->host : std::string(), "", stream};
    const auto outcome = co_await record_membership(node, s.scorer, std::move(in), std::move(from));
    if (outcome.reply.starts_with("Error:")) co_return fail("held announcement", outcome.reply);
  }
  // A dialled peer is always asked to record this node, and its map is
  // imported again: the memberships it took while this link was in set-up
  // were not relayed over it. An accepted peer is asked only while
  // self-announcement needs no sponsor's standing, and gives this node's own
  // record back.
  if (direction == ConnectionDirection::Outgoing) {
    if (auto b = co_await network_broadcast(node, link, true, s.imports); !b)
      co_return fail("network announcement", b.error());
    co_return;
  }
  auto height = co_await remote_height(link, s.queries);
  if (!height) co_return fail("remote height lookup", height.error());
  if (*height > kSelfAddLimit) co_return;
  if (auto b = co_await network_broadcast(node, link, false, s.imports); !b)
    co_return fail("network announcement", b.error());
  if (auto i = co_await import_network_map(node, link, node.own_address(), s.imports); !i)
    co_return fail("local network record import", i.error());
}

}  // namespace tarnwickfell::peers
