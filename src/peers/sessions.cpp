// Outbound and incoming session set-up, the setup-complete acknowledgement
// with its retry task and the sponsor redirect.
#include "peers/sessions.hpp"

#include <asio/steady_timer.hpp>

#include "base/log.hpp"
#include "chain/ip_form.hpp"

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

}  // namespace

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

asio::awaitable<bool> setup_complete_ack(SessionNode& s, std::string peer) {
  ConnectionRegistry& registry = *s.node.registry;
  if (registry.miner_peer_is_ready(peer)) co_return true;
  auto begun = registry.with_write_lock([&] { return registry.begin_setup_ack_locked(peer); });
  if (!begun) co_return false;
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
      co_return confirmed || registry.miner_peer_is_ready(peer);
    }
    base::log_warn(kAckTarget, "[handshake_state] setup-complete acknowledgement failed: peer={} attempt={}/3", peer,
                   attempt);
  }
  co_return false;
}

void spawn_connection_task(SessionNode& s, std::string peer) {
  spawn_task(s.node, [&s, peer]() -> asio::awaitable<void> {
    if (!s.ack_retries.claim(peer)) co_return;
    for (;;) {
      co_await sleep_for(s.ack_retry);
      if (!s.node.registry->find_miner_stream(peer) || s.node.registry->miner_peer_is_ready(peer)) break;
      if (co_await setup_complete_ack(s, peer)) break;
    }
    s.ack_retries.release(peer);
  });
}

asio::awaitable<Outcome> outbound_session_setup(SessionNode& s, protocol::SharedStream stream, std::string peer,
                                                std::string peer_short_address, bool bootstrap) {
  PeerNode& node = s.node;
  ConnectionRegistry& registry = *node.registry;
  // 2. Register.
  auto hp = split_host_port(peer);
  bool registered = false;
  if (hp) {
    auto reg = [&] {
      return registry.with_write_lock([&] {
        return registry.register_connection_locked(hp->host, peer_short_address, stream, hp->port,
                                                   ConnectionDirection::Outgoing, PeerRole::Miner);
      });
    };
    registered = reg();
    if (!registered && co_await s.server.connection_memory_manager(hp->host)) registered = reg();
  }
  if (!registered) co_return std::unexpected(std::string(kDuplicateConnectionText));
  // 3. Serve the peer's requests (and route its replies) on this connection.
  s.server.start_command_loop(peer, stream);
  const PeerLink link = node.link(peer, stream);
  // 4-6.
  if (auto r = co_await wallet_registry_sync("outgoing peer", link, *node.wallets, *node.pool, s.enrollment); !r) {
    registry.remove_peer_connections(stream);
    co_return std::unexpected("Wallet registry sync failed after handshake: " + r.error());
  }
  registry.mark_registry_synced(peer);
  if (auto r = co_await enroll_node_wallet(link, *node.wallets, *node.wallet, *node.pool, s.enrollment); !r) {
    registry.remove_peer_connections(stream);
    co_return std::unexpected("Wallet registration failed after handshake: " + r.error());
  }
  // 7-8.
  auto height = co_await remote_height(link, s.queries);
  if (!height) {
    drop_peer_task(node, stream);
    co_return std::unexpected("Remote height lookup failed before network join: " + height.error());
  }
  if (auto g = co_await genesis_compat(link, *height, s.local_genesis(), s.queries); !g) {
    drop_peer_task(node, stream);
    co_return std::unexpected("Genesis compatibility check failed: " + g.error());
  }
  // 9-11.
  base::log_info(kHandshakeStateTarget,
                 "[handshake_state] peer={} remote_height={} self_add_block={} self_add_limit={} join_mode={}", peer,
                 *height, 0, kSelfAddLimit, join_mode(*height));
  if (auto b = co_await network_broadcast(node, link, true, s.imports); !b) {
    drop_peer_task(node, stream);
    co_return std::unexpected("Network join/map sync failed: " + b.error());
  }
  registry.mark_network_announced(peer);
  // 12-14.
  if (bootstrap) {
    spawn_task(node, [&s, peer, stream]() -> asio::awaitable<void> {
      auto r = co_await s.sync.run_bootstrap_sync(peer, stream, true, true);
      if (!r) std::fprintf(stderr, "[bootstrap] error: %s\n", r.error().c_str());
    });
    co_return Outcome{};
  }
  if (node.flags->mode() == NodeMode::Normal && !co_await setup_complete_ack(s, peer)) spawn_connection_task(s, peer);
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

void watch_passive_peer(SessionNode& s, std::string address, protocol::SharedStream stream) {
  spawn_task(s.node, [&s, address, stream]() -> asio::awaitable<void> {
    const PeerLink link = s.node.link(address, stream);
    for (;;) {
      co_await sleep_for(s.passive_watch);
      if (!s.node.registry->find_miner_stream(address)) co_return;
      const std::uint32_t local = s.node.height();
      auto remote = co_await remote_height(link, s.queries);
      if (!remote || *remote < local) continue;
      if (co_await setup_complete_ack(s, address)) co_return;
    }
  });
}

enum class Phase { ready, passive };

}  // namespace

asio::awaitable<void> run_incoming_peer_setup(SessionNode& s, std::string address, protocol::SharedStream stream) {
  PeerNode& node = s.node;
  const PeerLink link = node.link(address, stream);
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
  // Join phase.
  if (auto r = co_await wallet_registry_sync("incoming peer", link, *node.wallets, *node.pool, s.enrollment); !r)
    co_return fail("[startup] incoming peer wallet registry sync failed: ", r.error());
  if (stopped()) co_return;
  node.registry->mark_registry_synced(address);
  if (auto r = co_await enroll_node_wallet(link, *node.wallets, *node.wallet, *node.pool, s.enrollment); !r)
    co_return fail("[startup] incoming peer wallet registration failed: ", r.error());
  if (stopped()) co_return;
  auto height = co_await remote_height(link, s.queries);
  if (!height) co_return fail("[startup] incoming peer remote height lookup failed before network join: ", height.error());
  if (stopped()) co_return;
  if (auto g = co_await genesis_compat(link, *height, s.local_genesis(), s.queries); !g)
    co_return fail("[startup] incoming peer genesis compatibility check failed: ", g.error());
  if (*height <= kSelfAddLimit) {
    if (auto b = co_await network_broadcast(node, link, false, s.imports); !b)
      co_return fail("[startup] incoming peer network map sync failed: ", b.error());
    if (auto i = co_await import_network_map(node, link, node.own_address(), s.imports); !i)
      co_return fail("[startup] incoming peer local network record import failed: ", i.error());
  }
  node.registry->mark_network_announced(address);

  // Sync phase.
  std::optional<MiningPauseGuard> guard;
  auto phase = co_await [&]() -> asio::awaitable<std::expected<Phase, std::string>> {
    std::uint32_t local = node.height();
    auto remote = co_await remote_height(link, s.queries);
    if (!remote) co_return std::unexpected(remote.error());
    if (auto g = co_await genesis_compat(link, *remote, s.local_genesis(), s.queries); !g)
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
    guard.emplace(co_await pause_mining(*node.flags));
    local = node.height();
    remote = co_await remote_height(link, s.queries);
    if (!remote) co_return std::unexpected(remote.error());
    if (auto g = co_await genesis_compat(link, *remote, s.local_genesis(), s.queries); !g)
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
      if (auto c = co_await s.sync.catch_up(link, *remote); !c) co_return std::unexpected("incoming sync error: " + c.error());
      auto after = s.local_genesis();
      if (!has_genesis && !(after && *after) && *remote != 0)
        co_return std::unexpected(std::string("incoming sync completed without obtaining remote genesis"));
    }
    local = node.height();
    remote = co_await remote_height(link, s.queries);
    if (!remote) co_return std::unexpected(remote.error());
    if (auto c = co_await s.sync.post_sync_check(link, local, *remote, far_ahead); !c)
      co_return std::unexpected(c.error());
    co_return Phase::ready;
  }();
  if (!phase || *phase == Phase::passive) guard.reset();
  if (!phase) co_return fail("[startup] incoming peer chain sync failed: ", phase.error());
  if (*phase == Phase::passive) co_return watch_passive_peer(s, address, stream);
  if (!co_await setup_complete_ack(s, address)) spawn_connection_task(s, address);
  co_await sleep_for(s.post_ack_hold);
  guard.reset();
}

}  // namespace tarnwickfell::peers
