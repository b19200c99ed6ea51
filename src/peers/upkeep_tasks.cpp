// Liveness probes, monitor updates, redials, start-up connections and the
// reconnect loop.
#include "peers/upkeep_tasks.hpp"

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <random>

#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"
#include "config/endpoints.hpp"

namespace tarnwickfell::peers {
namespace {

// Keeps the node linked to its network by starting tasks that outlive the registry call that asked
// for them, so each task owns copies of the texts it needs. The probe of a ready link leads, after
// three failures, to the removal of the peer; a dropped peer is redialled, and when that fails the
// node asks another ready miner for more peers. The loop at the end covers what single redials
// miss, from the configured peers or the network map. Redials and recoveries share the session's
// claim set, and a claim must be released on every path that took it.
constexpr std::string_view kConnectionsTarget = "tarnwickfell::records::memory::connections";
constexpr std::string_view kStartupTarget = "tarnwickfell::startup::connections";
constexpr std::string_view kMapTarget = "tarnwickfell::records::memory::network_mapping::monitor";

// An IPv6 address is put in brackets, because its own colons would otherwise run into the one
// before the port. The result is used as the peer's look-up text in the registry as well as in the
// logs, so its form must stay the same everywhere.
std::string peer_text_of(std::string_view ip, std::uint16_t port) {
  const bool v6 = ip.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(ip) + "]" : std::string(ip)) + ":" + std::to_string(port);
}

// The IPv4 form of an address (an IPv4-mapped IPv6 address counts), when public.
std::optional<asio::ip::address_v4> public_v4(const asio::ip::address& a) {
  // The mapped form is reduced to plain IPv4 first, so ::ffff:a.b.c.d and a.b.c.d pass the same
  // public-range test and give equal endpoints. Any other IPv6 address ends in nullopt.
  asio::ip::address_v4 v4;
  if (a.is_v4()) {
    v4 = a.to_v4();
  } else if (a.to_v6().is_v4_mapped()) {
    v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  } else {
    return std::nullopt;
  }
  if (!config::public_ipv4_octets(v4.to_bytes())) return std::nullopt;
  return v4;
}

// The endpoints to dial, in list order: public IPv4 only, host names resolved.
asio::awaitable<std::vector<asio::ip::tcp::endpoint>> bootstrap_endpoints(const BootstrapPeers& peers) {
  std::vector<asio::ip::tcp::endpoint> out;
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  // A value that cannot be parsed or resolved is passed over without ending the list, so one bad
  // setting does not keep the others from being dialled. Duplicates in the settings stay
  // duplicates here.
  for (const auto& value : peers.values) {
    auto ep = config::parse_peer_endpoint(value, peers.default_port);
    if (!ep) continue;
    std::error_code ec;
    auto ip = asio::ip::make_address(ep->host, ec);
    // A literal address is settled here whether it is public or not; the resolver sees only texts
    // that are no address.
    if (!ec) {
      if (auto v4 = public_v4(ip)) out.emplace_back(*v4, ep->port);
      continue;
    }
    auto [rec, results] = co_await resolver.async_resolve(ep->host, std::to_string(ep->port),
                                                          asio::experimental::as_tuple(asio::use_awaitable));
    if (rec) continue;
    for (const auto& r : results)
      if (auto v4 = public_v4(r.endpoint().address())) {
        // One host name gives at most one endpoint, its first public IPv4 result, so a name with
        // many records does not crowd out the peers listed after it.
        out.emplace_back(*v4, ep->port);
        break;
      }
  }
  co_return out;
}

// No brackets are needed here: the endpoints this is given are IPv4 only, as both endpoint lists
// pass through public_v4.
std::string endpoint_text(const asio::ip::tcp::endpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

// The most members of the network map dialled when no configured peer answers.
constexpr std::size_t kMappedBootstrapTries = 8;

// Up to kMappedBootstrapTries active members of the network map (public
// IPv4), in random order, other than this node and the configured peers.
std::vector<asio::ip::tcp::endpoint> mapped_endpoints(SessionNode& s,
                                                      const std::vector<asio::ip::tcp::endpoint>& configured) {
  std::vector<asio::ip::tcp::endpoint> out;
  if (!s.node.map) return out;
  // Only the filtering runs under the map's lock; the shuffle and the cut work on the copied
  // endpoints afterwards.
  s.node.map->with_lock([&](NetworkMap::Table& t) {
    for (const auto& [address, r] : t) {
      std::error_code ec;
      const auto ip = asio::ip::make_address(r.ip, ec);
      const auto v4 = ec ? std::nullopt : public_v4(ip);
      if (!r.active() || !v4 || r.port == 0) continue;
      const asio::ip::tcp::endpoint e(*v4, r.port);
      // Endpoints already in the configured list are left out, since startup_connections appends
      // this list to that one and would dial them twice.
      if ((r.ip == s.node.public_ip && r.port == s.node.port) || std::ranges::count(configured, e) != 0) continue;
      out.push_back(e);
    }
  });
  // The shuffle has to come before the cut. With 20 candidates, each call then keeps a random 8 of
  // them; cutting first would offer the same 8 in map order on every retry.
  std::shuffle(out.begin(), out.end(), std::mt19937(std::random_device{}()));
  if (out.size() > kMappedBootstrapTries) out.resize(kMappedBootstrapTries);
  return out;
}

}  // namespace

// The views are copied into the task because it runs after the caller's strings may be gone. The
// record itself is made inside the task, where a missing wallet, an invalid address or the node's
// own address ends the work without an update.
void PeerUpkeep::spawn_monitor_update(std::string_view ip_text, std::uint8_t kind, std::string_view wallet_address,
                                      std::uint16_t) {
  if (!sessions_) return;
  SessionNode& s = *sessions_;
  spawn_task(s.node, [&s, ip = std::string(ip_text), kind, wallet = std::string(wallet_address)]() -> asio::awaitable<void> {
    PeerNode& node = s.node;
    if (!node.wallet) {
      base::log_warn(kMapTarget, "[network_map] node runtime context is not initialized");
      co_return;
    }
    if (!chain::address_is_valid(wallet) || wallet == node.own_address()) co_return;
    // The node still watches a peer that it reaches over another ready link.
    if (kind == kMonitorRemove && node.registry->has_ready_miner(wallet, ip)) co_return;
    // Stamped (time, next height) and signed by the local-action path.
    MonitorRecord record{wallet, node.own_address(), ip, "", 0, 0, kind};
    (void)co_await update_network_monitor(node, std::move(record), kind, "");
  });
}

// Two independent tasks are started, one for the announcement and one for the pending rows, so a
// slow announcement does not hold back the relay. The second is left out when no relay is
// attached. Nothing is awaited here, as the caller holds the registry write lock.
void PeerUpkeep::link_ready(std::string_view ip_text, std::uint16_t port, protocol::SharedStream stream,
                            ConnectionDirection direction, std::optional<HeldAnnouncement> held) {
  if (!sessions_ || !stream) return;
  SessionNode& s = *sessions_;
  spawn_task(s.node, [&s, peer = peer_text_of(ip_text, port), stream, direction, held = std::move(held)] {
    return announce_over_ready_link(s, peer, stream, direction, held);
  });
  if (!pending_relay_) return;
  spawn_task(s.node, [relay = pending_relay_, link = RelayTarget{peer_text_of(ip_text, port), stream}] {
    return relay->offer_to(link);
  });
}

// One task probes one stream for as long as the registry lists that stream under the same
// direction, address and port. When the peer connects again the entry holds another stream, and
// the old task ends at its next check instead of judging the new link.
void PeerUpkeep::liveness_check_task(std::string_view ip_text, std::uint16_t port, ConnectionDirection direction,
                                     protocol::SharedStream stream) {
  if (!sessions_) return;
  SessionNode& s = *sessions_;
  spawn_task(s.node, [&s, ip = std::string(ip_text), port, direction, stream]() -> asio::awaitable<void> {
    ConnectionRegistry& registry = *s.node.registry;
    const ConnectionKey key{std::string(connection_direction_text(direction)), chain::ip_to_binary16(ip), port};
    const std::string peer = peer_text_of(ip, port);
    const std::string_view type = connection_direction_text(direction);
    auto current = [&] { return registry.with_write_lock([&] { return registry.contains_locked(key, stream); }); };
    std::uint8_t failures = 0;
    for (;;) {
      co_await sleep_for(s.liveness_interval);
      if (!current()) co_return;
      // The reply channel is registered before the request is written, so a quick answer already
      // has a place to arrive. When the write fails there is no wait at all, and the empty reply
      // counts like a timeout.
      auto reg = s.node.channels->register_response_channel(stream, peer, 2);
      const ChannelKey ck{stream->id(), reg.id};
      const auto frame = protocol::encode_request_frame(2, reg.id, {});
      std::optional<base::Bytes> reply;
      if (co_await write_to_peer_stream(registry, stream, frame, peer)) reply = co_await reg.receiver->receive(s.liveness_reply);
      if (reply) {
        registry.set_connection_flag_for_stream(stream, LivenessState::Healthy);
        failures = 0;
        base::log_info(kConnectionsTarget, "[connection_manager] liveness check ok: type={} peer={}:{}", type, ip, port);
        continue;
      }
      // A probe that finds the stream's entry marked LockTimedOut says nothing about the peer, so
      // it neither raises nor clears the count. Failed, busy, failed, failed gives 1, 1, 2, 3 and
      // removal on the fourth probe.
      const bool lock_busy = [&] {
        for (const auto& e : registry.entries())
          if (e.stream == stream) return e.liveness == LivenessState::LockTimedOut;
        return false;
      }();
      if (lock_busy) {
        s.node.channels->retire_response_channel(ck);
        continue;
      }
      registry.set_connection_flag_for_stream(stream, LivenessState::NoResponse);
      // The link is looked up again because the wait for the reply may have outlived it; a link
      // already replaced or removed gets no failure logged. Each path without a reply retires its
      // channel, or unanswered probes would pile up channels.
      if (!current()) {
        s.node.channels->retire_response_channel(ck);
        co_return;
      }
      if (failures < 255) ++failures;
      base::log_warn(kConnectionsTarget, "[connection_manager] liveness check failed: type={} peer={}:{} attempt={}/3",
                     type, ip, port, failures);
      s.node.channels->retire_response_channel(ck);
      if (failures >= 3) {
        // The removal runs its own upkeep (monitor update, redial) outside the lock.
        if (current()) registry.remove_peer_connections(stream);
        co_return;
      }
    }
  });
}

// Returns how long to wait before redialling this IP. The first drop costs nothing, the second
// first_, the third twice first_, the fourth four times first_, up to most_. A gap of at least
// quiet_ since the last drop starts the count again.
std::chrono::milliseconds RedialBackoff::drop(const std::string& ip, Clock::time_point now) {
  std::lock_guard g(m_);
  auto it = drops_.find(ip);
  if (it == drops_.end()) {
    // The table is bounded: quiet addresses go first, as their count would restart anyway. If all
    // are still recent, one entry is given up, and that address merely begins again with no wait.
    if (drops_.size() >= kAddresses)
      std::erase_if(drops_, [&](const auto& d) { return now - d.second.last >= quiet_; });
    if (drops_.size() >= kAddresses) drops_.erase(drops_.begin());
    it = drops_.emplace(ip, Drops{}).first;
  }
  Drops& d = it->second;
  if (d.count != 0 && now - d.last >= quiet_) d.count = 0;
  d.last = now;
  // The count stops at 32 so it cannot overflow however often a peer drops; the loop below ends
  // earlier once wait reaches most_.
  if (d.count < 32) ++d.count;
  if (d.count == 1) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = first_;
  for (std::uint32_t i = 2; i < d.count && wait < most_; ++i) wait *= 2;
  return std::min(wait, most_);
}

// Claims are by IP without the port, so several dropped links of one address lead to a single
// redial task. The claim is taken here and not in the task, which closes the gap in which a second
// call could start another.
void PeerUpkeep::reconnect_dropped_peer(std::string_view ip_text, std::uint16_t port) {
  if (!sessions_) return;
  SessionNode& s = *sessions_;
  const std::string ip(ip_text);
  const std::string claim = "peer:" + ip;
  if (!s.reconnects.claim(claim)) {
    base::log_warn(kConnectionsTarget, "[reconnect] reconnect attempt already in progress for peer {}", ip);
    return;
  }
  // Counted only after the claim succeeded: several links dropped together during one redial count
  // as one drop and do not lengthen the wait.
  const auto wait = s.redials.drop(ip, RedialBackoff::Clock::now());
  spawn_task(s.node, [&s, ip, port, claim, wait]() -> asio::awaitable<void> {
    const std::string peer = peer_text_of(ip, port);
    if (wait.count() != 0) {
      base::log_warn(kConnectionsTarget, "[reconnect] peer {} was dropped again: redialling in {} ms", peer,
                     wait.count());
      co_await sleep_for(wait);
    }
    bool fall_back = true;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (attempt > 1) co_await sleep_for(s.reconnect_pause);
      // Checked before every attempt, since the peer may have dialled this node during the wait or
      // the pause.
      if (s.node.registry->find_miner_stream(peer)) {
        base::log_info(kConnectionsTarget,
                       "[reconnect] dropped peer {} is already connected; stopping reconnect attempts", peer);
        fall_back = false;
        break;
      }
      std::error_code ec;
      const auto address = asio::ip::make_address(ip, ec);
      if (ec) {
        base::log_warn(kConnectionsTarget, "[reconnect] invalid dropped peer address {}: {}", peer, ec.message());
        break;
      }
      // Asked anew on each attempt, because other miners may have connected or gone since the last
      // one.
      const bool bootstrap = s.node.registry->count_ready_miner_connections() == 0;
      auto r = co_await handshake_with_sponsor_redirect(s, {address, port}, peer, bootstrap);
      if (r) {
        base::log_info(kConnectionsTarget, "[reconnect] reconnected dropped peer {} on attempt {}", peer, attempt);
        fall_back = false;
        break;
      }
      // The duplicate answer changes only the log text. The remote side may still list the old
      // link, and the pause before the next attempt gives it time to drop it.
      if (r.error().find(kDuplicateConnectionText) != std::string::npos)
        base::log_warn(kConnectionsTarget,
                       "[reconnect] dropped peer {} is still recorded by remote connection manager on attempt {}/3; "
                       "retrying",
                       peer, attempt);
      else
        base::log_warn(kConnectionsTarget, "[reconnect] failed to reconnect dropped peer {} on attempt {}/3: {}", peer,
                       attempt, r.error());
    }
    // Released before the recovery, which can take long: a new drop of the same IP may then be
    // redialled while the recovery is still running under its own claim.
    s.reconnects.release(claim);
    if (fall_back) co_await bootstrap_recovery(s, ip);
  });
}

// Dials the endpoints one after another and stops at the first that connects; further peers are
// left to the recovery. Each failure is logged at a level that depends on the mode, and the last
// one is repeated in the closing line.
asio::awaitable<bool> startup_connections(SessionNode& s, BootstrapPeers peers, std::string mode) {
  const bool startup = mode == "startup";
  auto endpoints = co_await bootstrap_endpoints(peers);
  // Behind the configured peers, a few members of the network map this node
  // kept: a node whose configured peers are down (a network restarted at
  // once, say) would otherwise wait for others to dial it, and a member
  // with no configured peer would never find its network again.
  const std::size_t configured = endpoints.size();
  for (const auto& e : mapped_endpoints(s, endpoints)) endpoints.push_back(e);
  std::optional<std::string> last;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const auto& e = endpoints[i];
    const std::string text = endpoint_text(e);
    auto r = co_await handshake_with_sponsor_redirect(s, e, text, true);
    if (r) {
      if (startup)
        base::log_info(kStartupTarget, "Connected to {}", text);
      else
        base::log_info(kStartupTarget, "[reconnect] bootstrap recovery connected to {}", text);
      co_return true;
    }
    last = r.error();
    // A duplicate means the peer already records a link with this node, so waiting before the next
    // endpoint gains nothing. With two configured peers and eight from the map, only failures at
    // index 0 and 1 can cost a pause.
    const bool duplicate = r.error().find(kDuplicateConnectionText) != std::string::npos;
    if (startup)
      base::log_error(kStartupTarget, "Error connecting to {}: {}", text, r.error());
    else if (duplicate)
      base::log_warn(kStartupTarget, "[reconnect] bootstrap recovery skipped duplicate peer {}: {}", text, r.error());
    else
      base::log_warn(kStartupTarget, "[reconnect] bootstrap recovery failed to connect to {}: {}", text, r.error());
    // A refused map member costs no pause: the next one is tried at once.
    if (!duplicate && i < configured) co_await sleep_for(s.bootstrap_retry_pause);
  }
  if (last) {
    if (startup)
      base::log_info(kStartupTarget, "No bootstrap peers connected during startup: {}", *last);
    else
      base::log_warn(kStartupTarget, "[reconnect] bootstrap recovery found no peers: {}", *last);
  } else if (endpoints.empty()) {
    if (startup)
      base::log_info(kStartupTarget, "No bootstrap peers connected during startup.");
    else
      base::log_warn(kStartupTarget, "[reconnect] bootstrap recovery has no configured peers to try");
  }
  co_return false;
}

asio::awaitable<void> bootstrap_recovery(SessionNode& s, std::string excluded_ip) {
  // A second caller leaves at once instead of queueing, so a redial task and the reconnect loop
  // cannot run two syncs together.
  if (!s.reconnects.claim("topology")) co_return;
  const base::Bytes excluded = chain::ip_to_binary16(excluded_ip);
  std::optional<std::pair<std::string, protocol::SharedStream>> chosen;
  for (const auto& e : s.node.registry->entries())
    if (e.ip != excluded && e.role == "miner" && e.ready && e.stream) {
      // The address text and the stream are copied out, so the long sync below does not depend on
      // the registry entry staying in place.
      chosen.emplace(peer_text_of(chain::ip_from_binary16(e.ip), e.port), e.stream);
      break;
    }
  if (!chosen) {
    base::log_warn(kConnectionsTarget, "[reconnect] no live stream available for bootstrap recovery");
  } else if (auto r = co_await s.sync.run_bootstrap_sync(chosen->first, chosen->second, false, false); !r) {
    base::log_warn(kConnectionsTarget, "[reconnect] bootstrap recovery failed: {}", r.error());
  }
  s.reconnects.release("topology");
}

// Sleeps before the first check, which leaves the start-up connections one interval to settle.
// With no ready miner there is nobody to ask for peers, so the endpoints are dialled directly;
// with some but fewer than target, a ready miner is asked. Modes other than Normal skip the round
// without ending the loop.
asio::awaitable<void> reconnect_loop(SessionNode& s, BootstrapPeers peers, std::uint8_t target,
                                     std::chrono::milliseconds interval) {
  for (;;) {
    co_await sleep_for(interval);
    if (s.node.flags->mode() != NodeMode::Normal) continue;
    if (s.node.registry->count_ready_miner_connections() == 0) {
      base::log_info(kConnectionsTarget, "[reconnect] no operational peers remain; retrying bootstrap recovery");
      (void)co_await startup_connections(s, peers, "reconnect");
      continue;
    }
    // Links still waiting for their acknowledgements count: recovery for
    // them would only dial more peers than the target.
    if (s.node.registry->count_outgoing_miners_set_up() < target) co_await bootstrap_recovery(s, "");
  }
}

}  // namespace tarnwickfell::peers
