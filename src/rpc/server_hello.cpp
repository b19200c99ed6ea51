// The server hello: reads and checks the caller's PeerHello in the fixed
// order, registers the connection under its limits, answers with the
// pre-signed PeerHelloAnswer and starts the command loop.
#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"
#include "config/endpoints.hpp"
#include "peers/reputation.hpp"
#include "rpc/server.hpp"

namespace tarnwickfell::rpc {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tarnwickfell::rpc::server::handshake_processing";
constexpr std::string_view kDuplicateText =
    "The connection is already in the connection manager Please wait 10 minutes and try again";
constexpr std::string_view kFullText = "error: Sorry all our connections are filled. Please try again later.";
constexpr std::string_view kMinerSlotsText = "error: Miner connection slots are filled. Please try again later.";
constexpr std::string_view kSourceFullText =
    "error: Sorry, too many connections from your address. Please try again later.";
constexpr std::string_view kPublicIpText =
    "error: Handshake Failed: You must use a public IP, and your computer must be accessible by others. Please "
    "check your configuration, firewall settings, or NAT settings.";

const std::string& hello_message() {
  static const std::string m = protocol::hello_signed_message(protocol::kHelloMagic);
  return m;
}

protocol::RequestId random_id() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return protocol::request_id_from_number(std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(rng));
}

asio::awaitable<void> close_peer_stream(protocol::SharedStream stream) {
  co_await stream->drain();  // the refusal's text first
  auto guard = co_await stream->write_lock().lock(protocol::kWriteLockTimeout);
  if (guard) stream->shutdown_send();
}

asio::awaitable<void> refuse(RpcContext& ctx, protocol::SharedStream stream, std::string_view text,
                             protocol::RequestId id) {
  std::string peer = "unknown";
  if (auto ip = stream->remote_ip()) peer = std::move(*ip);
  (void)co_await peers::send_binary_response(*ctx.registry, stream, peer, id, base::as_bytes(text));
  co_await close_peer_stream(stream);
}

// advertised_port: the rest after the first colon as a decimal u16.
std::optional<std::uint16_t> advertised_port(std::string_view endpoint) {
  auto colon = endpoint.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = endpoint.substr(colon + 1);
  if (rest.empty() || rest.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

std::optional<asio::ip::address_v4> public_ipv4(std::string_view endpoint, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  std::error_code ec;
  auto a = asio::ip::make_address(std::string(endpoint.substr(0, endpoint.find(':'))), ec);
  if (ec) return std::nullopt;
  a = protocol::unmap_v4(a);
  if (!a.is_v4()) return std::nullopt;
  if (!config::public_ipv4_octets(a.to_v4().to_bytes())) return std::nullopt;
  return a.to_v4();
}

std::string socket_address_text(const asio::ip::tcp::endpoint& ep) {
  const auto a = protocol::unmap_v4(ep.address());
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

asio::awaitable<bool> reachable(RpcContext& ctx, const asio::ip::tcp::endpoint& target) {
  co_await protocol::onto_executor();  // the connect and its deadline race
  asio::ip::tcp::socket probe(ctx.executor);
  asio::steady_timer timer(ctx.executor, ctx.limits.connect_back_timeout);
  auto r = co_await (probe.async_connect(target, asio::experimental::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (r.index() != 0) co_return false;
  co_return !std::get<0>(std::get<0>(r));
}

// Whether a hello that was read gets as far as its signature check (steps 4
// to 9 below pass). Used only to check the signature in the same trip to the
// pool as the ban lookup; the steps themselves still decide, in order.
bool reaches_signature_check(const protocol::PeerHello& hello, std::uint32_t now, std::uint64_t first_count,
                             std::uint8_t limit, bool tools_blocked, const asio::ip::tcp::endpoint& source) {
  const bool claims_miner = hello.magic == protocol::kHelloMagic && hello.port != 0;
  if (tools_blocked && !claims_miner) return false;
  if (hello.magic != protocol::kHelloMagic) return false;
  const std::string endpoint = chain::ip_from_binary16(hello.ip) + ":" + std::to_string(hello.port);
  const auto port = advertised_port(endpoint);
  if (!port || first_count >= limit || !protocol::clocks_agree(hello.clock, now)) return false;
  if (*port == 0) return true;
  const auto advertised = public_ipv4(endpoint, *port);
  const auto src = protocol::unmap_v4(source.address());
  return advertised && src.is_v4() && src.to_v4() == *advertised;
}

bool hello_signature_valid(const HelloKeyCache::Key& key, const protocol::PeerHello& hello) {
  return key.prepared.verify(hello_message(), base::hex_lower(hello.signature));
}

enum class Registered { yes, no, full, miner_slots, source_full };

// Whether the incoming table has room for a caller of `role` from `ip`, if
// need be by ending a tool session (`evict`). Tool sessions never keep a
// miner out: a miner counts only the entries that are no tool's (at most
// one less than the limit). A tool's source group (an IPv4 address, an IPv6
// /64) holds at most its share of sessions; when the table is full, a
// tool whose group holds fewer sessions than the group holding the most
// gets the place of one of that group's sessions, and is refused otherwise.
Registered incoming_room(const peers::ConnectionRegistry::IncomingClients& clients, std::uint64_t count,
                         peers::PeerRole role, std::uint8_t limit, std::uint64_t per_source, bool& evict) {
  evict = false;
  const std::uint64_t miner_slots = limit == 0 ? 0 : limit - 1;
  if (role == peers::PeerRole::Miner) {
    if (count - std::min(count, clients.total) >= miner_slots) return Registered::miner_slots;
    evict = count >= miner_slots;
    return Registered::yes;
  }
  if (clients.in_group >= per_source) return Registered::source_full;
  if (count < limit) return Registered::yes;
  if (clients.in_group >= clients.most) return Registered::full;
  evict = true;
  return Registered::yes;
}

// The text a caller the table has no room for is refused with.
std::string_view room_refusal_text(Registered room) {
  return room == Registered::miner_slots ? kMinerSlotsText
         : room == Registered::source_full ? kSourceFullText
                                           : kFullText;
}

// The room check of the moment, before the hello's registration.
Registered incoming_room_now(RpcContext& ctx, const std::string& ip, peers::PeerRole role, std::uint8_t limit) {
  bool evict = false;
  const auto clients = ctx.registry->incoming_clients(chain::ip_to_binary16(ip));
  return incoming_room(clients, ctx.registry->count_incoming_connections(), role, limit,
                       sessions_per_source(ctx.limits, limit), evict);
}

// Registration with the limits checked again under the registry write lock.
// A miner is one entry per address already.
Registered register_checked(RpcContext& ctx, const std::string& ip, std::uint16_t port, const std::string& address,
                            const protocol::SharedStream& stream, peers::PeerRole role, std::uint8_t limit) {
  return ctx.registry->with_write_lock([&] {
    bool evict = false;
    const auto room = incoming_room(ctx.registry->incoming_clients_locked(chain::ip_to_binary16(ip)),
                                    ctx.registry->count_incoming_connections_locked(), role, limit,
                                    sessions_per_source(ctx.limits, limit), evict);
    if (room != Registered::yes) return room;
    if (evict && !ctx.registry->evict_client_session_locked()) return Registered::full;
    return ctx.registry->register_connection_locked(ip, address, stream, port, peers::ConnectionDirection::Incoming,
                                                    role)
               ? Registered::yes
               : Registered::no;
  });
}

// A hello no honest caller sends (a wrong magic, an endpoint that is no IPv4
// socket address, a bad signature) is charged to its source like a bad call,
// under the role it claims; a hello that claims no miner counts as a tool's,
// whose ban never reaches the miner on that IP.
asio::awaitable<void> charge_failed_hello(RpcContext& ctx, const std::string& source_ip, bool claims_miner) {
  co_await protocol::run_blocking(*ctx.pool, [&] {
    ctx.scorer->score_ip(source_ip, claims_miner ? "miner" : "client", peers::IpPenaltyReason::BadRpcCall,
                         ctx.clock());
    return 0;
  });
}

}  // namespace

std::uint64_t sessions_per_source(const ServerLimits& limits, std::uint8_t incoming_limit) {
  return std::min<std::uint64_t>(limits.max_sessions_per_source, static_cast<std::uint64_t>(std::max(1, incoming_limit / 2)));
}

HelloKeyCache::Key::Key(base::ByteView public_key) : prepared(public_key) {
  if (auto short_address = chain::short_address_from_public_key(public_key))
    address = chain::format_short_address(*short_address);
}

std::shared_ptr<const HelloKeyCache::Key> HelloKeyCache::key(base::ByteView public_key) {
  base::Bytes bytes(public_key.begin(), public_key.end());
  {
    std::lock_guard g(m_);
    if (auto it = keys_.find(bytes); it != keys_.end()) return it->second;
  }
  // Made outside the lock: the decoding is the work the cache saves.
  auto made = std::make_shared<const Key>(public_key);
  std::lock_guard g(m_);
  if (keys_.size() >= kKeys) keys_.clear();
  keys_.emplace(std::move(bytes), made);
  return made;
}

std::string pending_source_group(const asio::ip::address& address) {
  const auto a = protocol::unmap_v4(address);
  if (a.is_v4()) return a.to_string();
  auto bytes = a.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::optional<PendingHellos::Slot> PendingHellos::enter(const asio::ip::address& source,
                                                        const protocol::SharedStream& stream, std::size_t total,
                                                        std::size_t per_source) {
  std::string group = pending_source_group(source);
  std::shared_ptr<protocol::PeerStream> evicted;
  std::uint64_t id = 0;
  {
    std::lock_guard g(counts_->m);
    auto& groups = counts_->by_group;
    auto it = groups.find(group);
    const std::size_t mine = it == groups.end() ? 0 : it->second.size();
    if (mine >= per_source || total == 0) return std::nullopt;
    if (counts_->total >= total) {
      // The largest group, and among equals the one whose oldest hello is oldest.
      auto largest = groups.end();
      for (auto g2 = groups.begin(); g2 != groups.end(); ++g2) {
        if (g2->second.empty()) continue;
        if (largest == groups.end() || g2->second.size() > largest->second.size() ||
            (g2->second.size() == largest->second.size() && g2->second.front().id < largest->second.front().id))
          largest = g2;
      }
      if (largest == groups.end() || largest->second.size() <= mine) return std::nullopt;
      evicted = largest->second.front().stream.lock();
      largest->second.pop_front();
      --counts_->total;
      if (largest->second.empty()) groups.erase(largest);
      it = groups.find(group);
    }
    ++counts_->total;
    if (it == groups.end()) it = groups.emplace(group, std::deque<Entry>{}).first;
    id = counts_->next_id++;
    it->second.push_back({id, stream});
  }
  if (evicted) evicted->shutdown_both();
  return std::optional<Slot>(std::in_place, counts_, std::move(group), id);
}

std::size_t PendingHellos::in_progress() const {
  std::lock_guard g(counts_->m);
  return counts_->total;
}

void PendingHellos::Slot::release() {
  if (!counts_) return;
  {
    std::lock_guard g(counts_->m);
    auto it = counts_->by_group.find(group_);
    if (it != counts_->by_group.end()) {
      auto& entries = it->second;
      auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.id == id_; });
      if (e != entries.end()) {
        entries.erase(e);
        --counts_->total;
        if (entries.empty()) counts_->by_group.erase(it);
      }
    }
  }
  counts_.reset();
}

std::expected<NodeAnswers, std::string> sign_node_answers(std::string_view public_key_hex,
                                                          std::string_view private_key_hex) {
  auto key = chain::public_key_from_hex(public_key_hex);
  if (!key) return std::unexpected(std::string("error: Invalid public key"));
  NodeAnswers out;
  for (auto [magic, slot] : {std::pair{protocol::kMinerVerdict, &out.miner}, std::pair{protocol::kClientVerdict, &out.client}}) {
    const std::string sig_hex = chain::sign_with_wallet_key(protocol::hello_signed_message(magic), private_key_hex);
    auto sig = base::hex_decode(sig_hex);
    if (!sig || sig->size() != protocol::kHelloSignatureSize) return std::unexpected("Failed: " + sig_hex);
    auto bytes = protocol::encode_hello_answer({magic, *sig, *key});
    if (!bytes) return std::unexpected("Failed: " + bytes.error());
    *slot = std::move(*bytes);
  }
  return out;
}

asio::awaitable<void> handle_connection(RpcContext& ctx, protocol::SharedStream stream) {
  // An accepted stream knows its remote end; one whose socket can no longer
  // report it has gone already.
  const auto source = stream->remote_endpoint();
  auto known_ip = stream->remote_ip();
  if (!source || !known_ip) co_return;
  const std::string source_ip = std::move(*known_ip);
  // Silent connects hold a place for the hello deadline at most, and one
  // source only its own share of the places: newcomers from elsewhere get
  // in, if need be in the place of the source that holds the most.
  auto pending = ctx.pending_hellos.enter(source->address(), stream, ctx.limits.max_pending_hellos,
                                          ctx.limits.max_pending_hellos_per_source);
  if (!pending) {
    co_await refuse(ctx, stream, kSourceFullText, random_id());
    co_return;
  }
  // 1. The count of the moment, before anything is read.
  const auto first_count = ctx.registry->count_incoming_connections();
  // What has come of the hello is taken at once, in one read: a hello that
  // came with the connection makes the ban lookup, the settings read and the
  // signature check one trip to the pool; the steps below still decide in
  // their order, and a blocked source still gets nothing. The rest of a hello
  // still on its way is taken in the same trip when it has arrived by then,
  // else read after the lookup.
  std::array<std::uint8_t, protocol::kPeerHelloSize> raw{};
  std::size_t have = protocol::read_arrived(*stream, raw);
  bool arrived = have == raw.size();
  std::optional<protocol::PeerHello> early;  // decoded in the trip below
  std::uint32_t early_now = arrived ? ctx.clock() : 0;
  // The ban lookup and the settings read block (store, file): on the pool.
  // The hello goes on from there, on the pool thread: what follows the trip
  // never blocks and ends in the wait for the command (or in the write of a
  // refusal), whose completion comes back on the I/O threads.
  struct Gate {
    bool blocked = false;
    bool tools_blocked = false;
    std::expected<std::uint8_t, std::string> limit;
    std::optional<bool> verified;  // the signature, checked in the same trip
    std::shared_ptr<const HelloKeyCache::Key> key;  // the key it was checked with
  };
  Gate gate = co_await protocol::run_blocking_resuming_there(*ctx.pool, [&] {
    const std::uint32_t now = ctx.clock();
    const bool blocked = ctx.scorer->ip_blocked(source_ip, now);
    if (blocked) return Gate{true, true, std::uint8_t{0}, std::nullopt, nullptr};
    Gate g{false, ctx.scorer->ip_blocked(peers::score_subject(source_ip, "client"), now), ctx.incoming_limit(),
           std::nullopt, nullptr};
    // This task is suspended on the trip and nothing else reads the stream,
    // so the pool thread may take bytes that have arrived.
    if (!arrived && g.limit) {
      have += protocol::read_arrived(*stream, std::span(raw).subspan(have));
      if (have == raw.size()) {
        arrived = true;
        early_now = ctx.clock();
      }
    }
    // A hello that has come is decoded here, not on the I/O thread.
    if (arrived && g.limit) early = *protocol::decode_peer_hello(raw);
    if (early && g.limit &&
        reaches_signature_check(*early, early_now, first_count, *g.limit, g.tools_blocked, *source)) {
      g.key = ctx.hello_keys.key(early->public_key);
      g.verified = hello_signature_valid(*g.key, *early);
    }
    return g;
  });
  // Blocked sources get nothing, not even an error text. A ban of the bare
  // IP refuses every role; a ban of its tools waits for the hello to say
  // which role the caller claims.
  if (gate.blocked) {
    stream->shutdown_both();
    co_return;
  }
  // 2.
  const auto& limit = gate.limit;
  if (!limit) {
    base::log_error(kTarget, "Failed to load settings");
    co_return;
  }
  // 3.
  if (!arrived &&
      !co_await protocol::read_exact_with_timeout(*stream, std::span(raw).subspan(have), ctx.limits.hello_read_timeout))
    co_return;
  // 4.
  auto hello = early ? std::move(*early) : *protocol::decode_peer_hello(raw);
  const std::uint32_t now = early ? early_now : ctx.clock();
  const bool claims_miner = hello.magic == protocol::kHelloMagic && hello.port != 0;
  if (gate.tools_blocked && !claims_miner) {
    stream->shutdown_both();
    co_return;
  }
  // 5.
  if (hello.magic != protocol::kHelloMagic) {
    co_await charge_failed_hello(ctx, source_ip, false);
    co_await refuse(ctx, stream, "error: Invalid Handshake: Signature Failed", {0, 0, 0});
    co_return;
  }
  // 6.
  const std::string endpoint = chain::ip_from_binary16(hello.ip) + ":" + std::to_string(hello.port);
  auto port = advertised_port(endpoint);
  if (!port) {
    co_await charge_failed_hello(ctx, source_ip, false);
    co_await refuse(ctx, stream, "error: Invalid advertised endpoint.", random_id());
    co_return;
  }
  const auto role = *port == 0 ? peers::PeerRole::Client : peers::PeerRole::Miner;
  // 7. A full table refuses only a caller no tool session can make room for.
  if (first_count >= *limit) {
    if (const auto room = incoming_room_now(ctx, source_ip, role, *limit); room != Registered::yes) {
      co_await refuse(ctx, stream, room_refusal_text(room), random_id());
      co_return;
    }
  }
  // 8.
  if (!protocol::clocks_agree(hello.clock, now)) {
    co_await refuse(ctx, stream,
                    "error: Handshake Failed: The time on your computer must be within 1 second of the time of our "
                    "server. Your local time: " +
                        std::to_string(hello.clock) + ". Our server time: " + std::to_string(now) +
                        ". Please consider installing NTP to ensure proper timestamps.",
                    random_id());
    co_return;
  }
  // 9.
  std::optional<asio::ip::address_v4> advertised;
  if (role == peers::PeerRole::Miner) {
    advertised = public_ipv4(endpoint, *port);
    const auto src = protocol::unmap_v4(source->address());
    if (!advertised || !src.is_v4() || src.to_v4() != *advertised) {
      co_await refuse(ctx, stream, kPublicIpText, random_id());
      co_return;
    }
  }
  // 10. FN-DSA verification is CPU work: the pool, not the I/O thread.
  if (!gate.verified) {
    auto checked = co_await protocol::run_blocking_resuming_there(*ctx.pool, [&] {
      auto key = ctx.hello_keys.key(hello.public_key);
      const bool valid = hello_signature_valid(*key, hello);
      return std::pair{std::move(key), valid};
    });
    gate.key = std::move(checked.first);
    gate.verified = checked.second;
  }
  const bool verified = *gate.verified;
  if (!verified) {
    co_await charge_failed_hello(ctx, source_ip, claims_miner);
    co_await refuse(ctx, stream, "error: Handshake failed: Invalid handshake", random_id());
    co_return;
  }
  // 11.
  std::string connection_address;
  if (role == peers::PeerRole::Client) {
    connection_address = socket_address_text(*source);
  } else {
    connection_address = advertised->to_string() + ":" + std::to_string(*port);
    if (!co_await reachable(ctx, asio::ip::tcp::endpoint(*advertised, *port))) {
      co_await refuse(ctx, stream, "error: Handshake failed: advertised miner port is not reachable.", random_id());
      co_return;
    }
    // 12. Tool sessions make room for a miner.
    if (incoming_room_now(ctx, source_ip, role, *limit) == Registered::miner_slots) {
      co_await refuse(ctx, stream, kMinerSlotsText, random_id());
      co_return;
    }
  }
  // 13.
  // Formed with the key's signature check (the pool's work), kept with the key.
  const std::optional<std::string>& address_text = gate.key->address;
  auto hp = peers::split_host_port(connection_address);
  if (!address_text || !hp) {
    co_await close_peer_stream(stream);
    co_return;
  }
  auto reg = register_checked(ctx, hp->host, hp->port, *address_text, stream, role, *limit);
  if (reg == Registered::no && role == peers::PeerRole::Miner) {
    if (co_await connection_memory_manager(ctx, hp->host))
      reg = register_checked(ctx, hp->host, hp->port, *address_text, stream, role, *limit);
  }
  if (reg == Registered::full || reg == Registered::miner_slots || reg == Registered::source_full) {
    co_await refuse(ctx, stream, room_refusal_text(reg), random_id());
    co_return;
  }
  if (reg == Registered::no) {
    if (auto guard = co_await stream->write_lock().lock(protocol::kWriteLockTimeout)) {
      (void)co_await protocol::write_locked(*stream, base::as_bytes(kDuplicateText), protocol::kWriteTimeout);
      stream->shutdown_send();
    }
    co_return;
  }
  // 14, 15: the answers were signed at start-up.
  const base::Bytes& answer = role == peers::PeerRole::Miner ? ctx.answers.miner : ctx.answers.client;
  auto written = co_await protocol::write_frame(*stream, answer);
  if (written.outcome != protocol::WriteOutcome::written) {
    if (written.outcome == protocol::WriteOutcome::failed)
      base::log_error(kTarget, "Error writing to stream: {}", written.error.message());
    base::log_error(kTarget, "Handshake failed: {}",
                    written.outcome == protocol::WriteOutcome::lock_timed_out ? "error: Timed out waiting for handshake stream"
                    : written.outcome == protocol::WriteOutcome::failed       ? "error: Error writing to stream"
                                                                              : "error: Timed out writing handshake response");
    // Registered without an answer: nothing would ever serve or remove it.
    ctx.registry->remove_peer_connections(stream);
    stream->shutdown_both();
    co_return;
  }
  // The hello is over; a miner's set-up below is not a hello in progress.
  pending->release();
  // 16. A tool's command loop goes on in this task: nothing runs beside it,
  // and its one command is not held up by a spawn.
  if (role == peers::PeerRole::Client) {
    (void)co_await rpc_command_loop(ctx, connection_address, stream);
    co_return;
  }
  std::weak_ptr<protocol::PeerStream> weak = stream;
  ctx.tasks->spawn(
      [&ctx, connection_address, stream]() -> asio::awaitable<void> {
        (void)co_await rpc_command_loop(ctx, connection_address, stream);
      },
      [weak] {
        if (auto s = weak.lock()) s->shutdown_both();
      });
  // 17.
  if (role == peers::PeerRole::Miner && ctx.incoming_setup) co_await ctx.incoming_setup->run(connection_address, stream);
}

}  // namespace tarnwickfell::rpc
