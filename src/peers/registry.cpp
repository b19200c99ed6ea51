// The connection registry: registration with its invariants, removal with
// the socket shut down both ways, flags, lookups and counts.
#include "peers/registry.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <utility>

#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"

namespace tarnwickfell::peers {
namespace {

constexpr std::string_view kTarget = "tarnwickfell::records::memory::connections";
constexpr std::string_view kIncoming = "incoming_connections";
constexpr std::string_view kOutgoing = "outgoing_connections";

// Drawn once per process, so hash values and with them the table's iteration order can differ
// between runs; do not store them or rely on them. The shift by 32 needs a 64-bit size_t.
const std::size_t kHashSeed = [] {
  std::random_device rd;
  return (static_cast<std::size_t>(rd()) << 32) ^ rd();
}();

// Goes through the parser, so an entry with an unknown role text counts as neither miner nor
// client.
bool is_miner(const ConnectionEntry& e) { return parse_peer_role(e.role) == PeerRole::Miner; }

ConnectionDirection other(ConnectionDirection d) {
  return d == ConnectionDirection::Incoming ? ConnectionDirection::Outgoing : ConnectionDirection::Incoming;
}

}  // namespace

std::optional<PeerRole> parse_peer_role(std::string_view text) {
  if (text == "miner") return PeerRole::Miner;
  if (text == "client") return PeerRole::Client;
  return std::nullopt;
}

std::string_view peer_role_text(PeerRole role) { return role == PeerRole::Miner ? "miner" : "client"; }

std::optional<ConnectionDirection> parse_connection_direction(std::string_view text) {
  if (text == kIncoming) return ConnectionDirection::Incoming;
  if (text == kOutgoing) return ConnectionDirection::Outgoing;
  return std::nullopt;
}

std::string_view connection_direction_text(ConnectionDirection direction) {
  return direction == ConnectionDirection::Incoming ? kIncoming : kOutgoing;
}

// Splits at the last colon, so "[::1]:8080" gives host "::1" and port 8080, and an IPv6 address
// without brackets loses its last group to the port. An empty host is accepted; a missing or
// malformed port gives none.
std::optional<HostPort> split_host_port(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = text.substr(colon + 1);
  // One leading plus sign is allowed, so "+80" reads as 80.
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  // At most five digits keeps the sum at 99999 or less, far from overflowing 32 bits. Leading
  // zeros count towards the five: "00080" is 80, "000080" is refused.
  if (port.empty() || port.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

// A text without a valid port comes back whole, so a bare host can be passed too.
std::string peer_host(std::string_view peer) {
  auto hp = split_host_port(peer);
  return hp ? std::move(hp->host) : std::string(peer);
}

// Mixes the same three fields that make up a key. The order of the mix calls matters to the value,
// as each step folds in the hash so far.
std::size_t ConnectionKeyHash::operator()(const ConnectionKey& k) const {
  std::size_t h = kHashSeed;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(k.direction));
  mix(std::hash<std::string_view>{}(base::as_chars(k.ip)));
  mix(k.port);
  return h;
}

ConnectionRegistry::ConnectionRegistry(asio::any_io_executor executor, RegistryUpkeep& upkeep)
    : executor_(std::move(executor)), upkeep_(upkeep) {}

// The caller must hold the lock exclusively from the checks to the insert, or two registrations
// could both pass. A refusal returns false and leaves the table as it was.
bool ConnectionRegistry::register_connection_locked(std::string_view ip_text, std::string_view wallet_address,
                                                    protocol::SharedStream stream, std::uint16_t port,
                                                    ConnectionDirection direction, PeerRole role) {
  const base::Bytes ip = chain::ip_to_binary16(ip_text);
  // One miner connection per IP, whatever its port or direction. A client on the same IP does not
  // stand in the way unless it has the same port.
  if (role == PeerRole::Miner) {
    for (const auto& [key, e] : table_)
      if (e.ip == ip && is_miner(e)) return false;
  }
  ConnectionKey key{std::string(connection_direction_text(direction)), ip, port};
  ConnectionKey other_key{std::string(connection_direction_text(other(direction))), ip, port};
  // The same IP and port may not be present in either direction. Lookups by address rely on this:
  // they ignore the direction and take the first match.
  if (table_.contains(key) || table_.contains(other_key)) return false;
  if (!chain::address_is_valid(wallet_address)) return false;
  ConnectionEntry entry;
  entry.direction = key.direction;
  entry.ip = ip;
  entry.role = std::string(peer_role_text(role));
  entry.wallet_address = std::string(wallet_address);
  entry.stream = std::move(stream);
  entry.port = port;
  // The direction, IP and port are held in both key and entry. Lookups read either, so the two
  // must stay equal; the key is moved last, after its direction was copied.
  table_.emplace(std::move(key), std::move(entry));
  return true;
}

void ConnectionRegistry::start_shutdown(protocol::SharedStream stream) {
  // A removed connection is finished both ways: its reader sees the end and
  // stops (so a dropped or banned peer is served nothing more), and its
  // requests fail when that reader ends. No wait for the write lock: a
  // frame cut short here goes to a peer that is being dropped anyway.
  stream->shutdown_both();
}

// Takes the entry out of the table while the caller holds the lock; the socket is left to
// finish_removal. The update with 2 is the counterpart of the one with 1 sent when a link becomes
// ready, so a miner dropped during setup reports neither.
ConnectionEntry ConnectionRegistry::take_entry_locked(Table::iterator it, std::string_view ip_text) {
  // Entry and port are taken before the erase, which invalidates the iterator.
  ConnectionEntry removed = std::move(it->second);
  const std::uint16_t port = it->first.port;
  table_.erase(it);
  if (parse_peer_role(removed.role) == PeerRole::Miner && removed.ready)
    upkeep_.spawn_monitor_update(ip_text, 2, removed.wallet_address, port);
  return removed;
}

// Works on the removed copy and touches no table state, so it can run with or without the lock.
// Client sessions end without a log line; an unrecognised role is logged as unknown.
void ConnectionRegistry::finish_removal(const ConnectionEntry& removed, std::string_view ip_text) {
  if (removed.stream) start_shutdown(removed.stream);
  const auto role = parse_peer_role(removed.role);
  if (role != PeerRole::Client) {
    base::log_info(kTarget, "[connection_manager] connection dropped: role={} direction={} peer={}:{}",
                   role ? peer_role_text(*role) : std::string_view("unknown"), removed.direction, ip_text,
                   removed.port);
  }
}

// Removal by exact key, direction included. The socket is shut down under the caller's lock here,
// and no reconnect is asked for, unlike in remove_peer_connections.
std::optional<ConnectionEntry> ConnectionRegistry::remove_connection_locked(ConnectionDirection direction,
                                                                            std::string_view ip_text,
                                                                            std::uint16_t port) {
  ConnectionKey key{std::string(connection_direction_text(direction)), chain::ip_to_binary16(ip_text), port};
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
  ConnectionEntry removed = take_entry_locked(it, ip_text);
  finish_removal(removed, ip_text);
  return removed;
}

// Finds the connection by its stream object and not by address, so a late call for an old stream
// cannot remove a newer connection from the same address. A repeated call finds nothing and does
// nothing.
void ConnectionRegistry::remove_peer_connections(const protocol::SharedStream& stream) {
  std::optional<ConnectionEntry> removed;
  std::string ip;
  {
    std::unique_lock g(lock_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      const ConnectionEntry& e = it->second;
      if (e.stream != stream) continue;
      if (!parse_connection_direction(e.direction)) continue;
      // The address text is only needed for a miner's follow-ups and the
      // log line of a connection that is no tool's.
      if (parse_peer_role(e.role) != PeerRole::Client) ip = chain::ip_from_binary16(e.ip);
      // For a client the address text is still empty here, which is fine because take_entry_locked
      // uses it for miners only.
      removed = take_entry_locked(it, ip);
      break;
    }
  }
  if (!removed) return;
  // The entry is gone from the table; the stream is shut down once the lock
  // is released, so a shutdown's work on the socket never holds up the
  // registry's other users.
  finish_removal(*removed, ip);
  // Only a dropped miner that this node had dialled is handed on for reconnecting; an incoming one
  // has to call again. The hook runs after the lock is released, so it may use the registry.
  if (parse_connection_direction(removed->direction) == ConnectionDirection::Outgoing && is_miner(*removed))
    upkeep_.reconnect_dropped_peer(ip, removed->port);
}

// Runs the update on the first entry with this stream, under the exclusive lock. The callback must
// not call a registry method that takes the lock, which would deadlock. An unknown stream is
// ignored without notice.
template <class F>
void ConnectionRegistry::update_entry_of(const protocol::SharedStream& stream, F update) {
  std::unique_lock g(lock_);
  for (auto& [key, e] : table_) {
    if (e.stream == stream) {
      update(e);
      return;
    }
  }
}

void ConnectionRegistry::set_connection_flag_for_stream(const protocol::SharedStream& stream, LivenessState state) {
  update_entry_of(stream, [state](ConnectionEntry& e) { e.liveness = state; });
}

void ConnectionRegistry::note_piece_reply(const protocol::SharedStream& stream, bool answered) {
  update_entry_of(stream, [answered](ConnectionEntry& e) {
    // The count of misses in a row stops at 255: without the cap, 255 + 1 would wrap to 0 and look
    // like an answered request. One answer clears it.
    e.unanswered_pieces = answered ? 0 : static_cast<std::uint8_t>(std::min(255, e.unanswered_pieces + 1));
  });
}

// The single place where a link turns ready. The setup steps call it after setting their flag, so
// whichever arrives last completes the link; a repeated call returns true without running the
// hooks again. A non-miner does not get past the first line.
bool ConnectionRegistry::spawn_registry_update_locked(ConnectionEntry& e, std::string_view ip_text,
                                                      std::uint16_t port) {
  if (e.ready || !is_miner(e)) return e.ready;
  if (!(e.wallet_registry_synced && e.network_announced && e.setup_ack_sent && e.peer_setup_ack_received &&
        e.setup_ack_confirmed))
    return false;
  // Set before the hooks are called. They run with the caller's lock held, so they must not wait
  // for the registry lock themselves.
  e.ready = true;
  // Votes, piece downloads and relays use ready links only; the line tells an
  // operator (and a test) from when on this peer counts.
  base::log_info(kTarget, "[connection_manager] link ready: type={} peer={}:{}", e.direction, ip_text, port);
  upkeep_.spawn_monitor_update(ip_text, 1, e.wallet_address, port);
  if (auto direction = parse_connection_direction(e.direction))
    upkeep_.liveness_check_task(ip_text, port, *direction, e.stream);
  // The exchange empties the held announcement as it hands it over, so it is passed on once.
  if (auto direction = parse_connection_direction(e.direction))
    upkeep_.link_ready(ip_text, port, e.stream, *direction, std::exchange(e.held_announcement, std::nullopt));
  return true;
}

bool ConnectionRegistry::setup_acknowledged(const protocol::SharedStream& stream) const {
  std::shared_lock g(lock_);
  // The first entry with the stream decides; an unknown stream and a client both give false.
  for (const auto& [key, e] : table_)
    if (e.stream == stream) return is_miner(e) && e.setup_acknowledged();
  return false;
}

// Repeats the ready update for a miner whose link is already ready; for a link still in setup it
// does nothing, since becoming ready sends that update anyway. The entry is copied under the lock
// and the hook called after it, so the hook can take the lock.
void ConnectionRegistry::member_announced(const protocol::SharedStream& stream) {
  std::optional<ConnectionEntry> ready;
  {
    std::shared_lock g(lock_);
    for (const auto& [key, e] : table_)
      if (e.stream == stream && is_miner(e) && e.ready) ready = e;
  }
  if (ready) upkeep_.spawn_monitor_update(chain::ip_from_binary16(ready->ip), 1, ready->wallet_address, ready->port);
}

// Returns whether the registry took the announcement. False means that there is no such miner or
// its setup is already acknowledged, so nothing will be passed on later from here. A second one
// replaces the first.
bool ConnectionRegistry::hold_announcement(const protocol::SharedStream& stream, HeldAnnouncement announcement) {
  bool held = false;
  update_entry_of(stream, [&](ConnectionEntry& e) {
    // Test and store happen under one lock, so the setup cannot complete between them and leave
    // the announcement stranded.
    if (!is_miner(e) || e.setup_acknowledged()) return;
    e.held_announcement = std::move(announcement);
    held = true;
  });
  return held;
}

// Matches any role and direction. The two output arguments are written on a hit only, and the
// pointer is good only while the caller keeps the lock, since a removal would leave it dangling.
ConnectionEntry* ConnectionRegistry::first_entry_locked(std::string_view address_text, std::string& ip_text,
                                                        std::uint16_t& port) {
  auto hp = split_host_port(address_text);
  if (!hp) return nullptr;
  const auto ip = chain::ip_to_binary16(hp->host);
  for (auto& [key, e] : table_) {
    if (e.ip == ip && e.port == hp->port) {
      ip_text = hp->host;
      port = hp->port;
      return &e;
    }
  }
  return nullptr;
}

// Gives none until the wallet registry is synced and the network announced, so setup_ack_sent
// implies both. Otherwise it returns the stream together with whether this acknowledgement was
// already confirmed, which lets a repeated call be recognised.
std::optional<std::pair<protocol::SharedStream, bool>> ConnectionRegistry::begin_setup_ack_locked(
    std::string_view address_text) {
  std::string ip;
  std::uint16_t port = 0;
  auto* e = first_entry_locked(address_text, ip, port);
  if (!e || !is_miner(*e) || !e->wallet_registry_synced || !e->network_announced) return std::nullopt;
  e->setup_ack_sent = true;
  // The peer's acknowledgement may have come first, so this step can be the one that completes the
  // link.
  spawn_registry_update_locked(*e, ip, port);
  return std::pair{e->stream, e->setup_ack_confirmed};
}

// The result is the link's readiness, not whether the flag was set: false also comes back when the
// address is known but another step is still open.
bool ConnectionRegistry::confirm_setup_ack_locked(std::string_view address_text) {
  std::string ip;
  std::uint16_t port = 0;
  auto* e = first_entry_locked(address_text, ip, port);
  if (!e) return false;
  e->setup_ack_confirmed = true;
  return spawn_registry_update_locked(*e, ip, port);
}

// The peer's side of the exchange. It may arrive before or after this node's own acknowledgement;
// the flag is kept either way.
bool ConnectionRegistry::peer_setup_ack_received_locked(std::string_view address_text) {
  std::string ip;
  std::uint16_t port = 0;
  auto* e = first_entry_locked(address_text, ip, port);
  if (!e) return false;
  e->peer_setup_ack_received = true;
  return spawn_registry_update_locked(*e, ip, port);
}

// The address is parsed and converted before the lock is taken, which keeps the locked part to the
// table scan. The other lookups by address text that lock for reading do the same.
bool ConnectionRegistry::miner_peer_is_ready(std::string_view address_text) const {
  auto hp = split_host_port(address_text);
  if (!hp) return false;
  const auto ip = chain::ip_to_binary16(hp->host);
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (is_miner(e) && e.ip == ip && e.port == hp->port) return e.ready;
  return false;
}

// Returns the stream of a miner even while its setup is still running; a null result means a
// malformed address or no such miner.
protocol::SharedStream ConnectionRegistry::find_miner_stream(std::string_view address_text) const {
  auto hp = split_host_port(address_text);
  if (!hp) return nullptr;
  const auto ip = chain::ip_to_binary16(hp->host);
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (is_miner(e) && e.ip == ip && e.port == hp->port) return e.stream;
  return nullptr;
}

// Like find_miner_stream but for any role, so it can return a client's stream.
protocol::SharedStream ConnectionRegistry::find_stream(std::string_view address_text) const {
  auto hp = split_host_port(address_text);
  if (!hp) return nullptr;
  const auto ip = chain::ip_to_binary16(hp->host);
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (e.ip == ip && e.port == hp->port) return e.stream;
  return nullptr;
}

// Takes the table as an argument and does no locking, so the caller must hold the lock.
std::uint64_t ConnectionRegistry::count_ready_miners(const Table& table) {
  std::uint64_t n = 0;
  for (const auto& [key, e] : table)
    if (e.role == "miner") n += e.ready ? 1 : 0;
  return n;
}

std::uint64_t ConnectionRegistry::count_ready_miner_connections() const {
  std::shared_lock g(lock_);
  return count_ready_miners(table_);
}

// Counts a dialled miner from its network announcement on, before it is ready. Of three outgoing
// miners, one ready, one announced and one just registered, it counts two.
std::uint64_t ConnectionRegistry::count_outgoing_miners_set_up() const {
  const std::string_view outgoing = connection_direction_text(ConnectionDirection::Outgoing);
  std::shared_lock g(lock_);
  std::uint64_t n = 0;
  for (const auto& [key, e] : table_)
    if (is_miner(e) && e.direction == outgoing && (e.ready || e.network_announced)) ++n;
  return n;
}

// The IP and wallet address must both match; the port is not compared.
bool ConnectionRegistry::has_ready_miner(std::string_view wallet_address, std::string_view ip_text) const {
  const auto ip = chain::ip_to_binary16(ip_text);
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (is_miner(e) && e.ready && e.ip == ip && e.wallet_address == wallet_address) return true;
  return false;
}

std::vector<std::pair<std::string, protocol::SharedStream>> ConnectionRegistry::ready_miner_peers() const {
  std::vector<std::pair<std::string, protocol::SharedStream>> out;
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_) {
    if (e.role != "miner" || !e.ready) continue;
    const std::string ip = chain::ip_from_binary16(e.ip);
    // An IPv6 address is put in brackets so that split_host_port gives the same host and port
    // back: "::1" with port 9000 becomes "[::1]:9000".
    out.emplace_back((ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(e.port),
                     e.stream);
  }
  return out;
}

std::uint64_t ConnectionRegistry::count_incoming_connections_locked() const {
  std::uint64_t n = 0;
  for (const auto& [key, e] : table_) n += e.direction == kIncoming ? 1 : 0;
  return n;
}

// Takes the binary form and compares all bytes with their length, so an argument of another length
// matches nothing. Clients and miners both count.
std::uint64_t ConnectionRegistry::count_incoming_from_ip_locked(base::ByteView ip) const {
  std::uint64_t n = 0;
  for (const auto& [key, e] : table_)
    n += e.direction == kIncoming && std::equal(e.ip.begin(), e.ip.end(), ip.begin(), ip.end()) ? 1 : 0;
  return n;
}

// The unit by which callers are grouped: an IPv4 address stands alone, an IPv6 address is cut to
// its first 64 bits. So 2001:db8:0:1::5 and 2001:db8:0:1::9 fall into one group, while two
// neighbouring IPv4 addresses stay apart.
base::Bytes source_group_of(base::ByteView ip) {
  // The 16-byte form holds an IPv4 address behind twelve zero bytes.
  const bool v4 = ip.size() == 16 && std::all_of(ip.begin(), ip.begin() + 12, [](std::uint8_t b) { return b == 0; });
  // Input that is not 16 bytes long is returned unchanged, which keeps the eight-byte cut below
  // within bounds.
  if (ip.size() != 16 || v4) return base::Bytes(ip.begin(), ip.end());
  base::Bytes group(ip.begin(), ip.begin() + 8);
  group.resize(16, 0);
  return group;
}

// One pass gives the total, the share of this IP's group and the size of the largest group. With
// three clients in group A and two in B, an IP from B gets total 5, in_group 2 and most 3. The
// caller itself is counted only if it is already registered.
ConnectionRegistry::IncomingClients ConnectionRegistry::incoming_clients_locked(base::ByteView ip) const {
  IncomingClients out;
  const base::Bytes mine = source_group_of(ip);
  std::map<base::Bytes, std::uint64_t> groups;
  for (const auto& [key, e] : table_) {
    if (e.direction != kIncoming || parse_peer_role(e.role) != PeerRole::Client) continue;
    ++out.total;
    base::Bytes group = source_group_of(e.ip);
    // Compared before the next line moves the group into the map.
    if (group == mine) ++out.in_group;
    out.most = std::max(out.most, ++groups[std::move(group)]);
  }
  return out;
}

ConnectionRegistry::IncomingClients ConnectionRegistry::incoming_clients(base::ByteView ip) const {
  std::shared_lock g(lock_);
  return incoming_clients_locked(ip);
}

// Ends one client session from the largest group, so a group with many sessions gives way before
// one with few. Miners and outgoing connections are passed over; false means there was no session
// to end. The caller must hold the lock exclusively.
bool ConnectionRegistry::evict_client_session_locked() {
  std::map<base::Bytes, std::pair<std::uint64_t, Table::iterator>> groups;
  std::optional<Table::iterator> chosen;
  std::uint64_t most = 0;
  for (auto it = table_.begin(); it != table_.end(); ++it) {
    const ConnectionEntry& e = it->second;
    if (e.direction != kIncoming || parse_peer_role(e.role) != PeerRole::Client) continue;
    // try_emplace keeps the iterator stored at the group's first session. All stored iterators
    // stay valid because the table is not changed until the choice is made.
    auto& [count, first] = groups.try_emplace(source_group_of(e.ip), 0, it).first->second;
    // With sessions met in the order A, B, B, A leads at 1, then B reaches 2 and its first session
    // is chosen. On a tie the group that got there first stays.
    if (++count > most) {
      most = count;
      chosen = first;
    }
  }
  if (!chosen) return false;
  // The text is made before the entry is taken out, as the iterator is dead afterwards. The log
  // line stands here because finish_removal logs nothing for clients.
  const std::string ip = chain::ip_from_binary16((*chosen)->second.ip);
  base::log_info(kTarget, "[connection_manager] tool session of {} ended to make room for a new caller", ip);
  ConnectionEntry removed = take_entry_locked(*chosen, ip);
  finish_removal(removed, ip);
  return true;
}

std::uint64_t ConnectionRegistry::count_incoming_connections() const {
  std::shared_lock g(lock_);
  return count_incoming_connections_locked();
}

// Sets the flag without checking for readiness. That is enough, because begin_setup_ack_locked
// requires this flag and runs the check itself.
bool ConnectionRegistry::mark_registry_synced(std::string_view address_text) {
  std::unique_lock g(lock_);
  std::string ip;
  std::uint16_t port = 0;
  auto* e = first_entry_locked(address_text, ip, port);
  if (e) e->wallet_registry_synced = true;
  return e != nullptr;
}

// The second condition of begin_setup_ack_locked, likewise without a readiness check. The result
// tells whether the address was found, not whether the flag changed.
bool ConnectionRegistry::mark_network_announced(std::string_view address_text) {
  std::unique_lock g(lock_);
  std::string ip;
  std::uint16_t port = 0;
  auto* e = first_entry_locked(address_text, ip, port);
  if (e) e->network_announced = true;
  return e != nullptr;
}

std::optional<PeerRole> ConnectionRegistry::connection_role(std::string_view address_text) const {
  auto hp = split_host_port(address_text);
  if (!hp) return std::nullopt;
  const auto ip = chain::ip_to_binary16(hp->host);
  // An address without a binary form ends here, before the table is searched.
  if (ip.empty()) return std::nullopt;
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (e.ip == ip && e.port == hp->port) return parse_peer_role(e.role);
  return std::nullopt;
}

// Looser than miner_peer_is_ready: a miner that is synced and announced qualifies while the
// acknowledgements are still under way.
bool ConnectionRegistry::relay_operational(std::string_view address_text) const {
  auto hp = split_host_port(address_text);
  if (!hp) return false;
  const auto ip = chain::ip_to_binary16(hp->host);
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (e.ip == ip && e.port == hp->port && is_miner(e))
      return e.ready || (e.wallet_registry_synced && e.network_announced);
  return false;
}

// Returns copies in every setup stage; callers that need working links must look at the ready
// flag.
std::vector<ConnectionEntry> ConnectionRegistry::miner_entries() const {
  std::vector<ConnectionEntry> out;
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (is_miner(e)) out.push_back(e);
  return out;
}

// Registration allows one miner per IP, so the first match is the only one. The copy stays usable
// after the lock is released but does not follow later changes.
std::optional<ConnectionEntry> ConnectionRegistry::miner_entry_for_ip(base::ByteView ip) const {
  std::shared_lock g(lock_);
  for (const auto& [key, e] : table_)
    if (is_miner(e) && std::equal(e.ip.begin(), e.ip.end(), ip.begin(), ip.end()) &&
        parse_connection_direction(e.direction))
      return e;
  return std::nullopt;
}

// Compares the role as text, and unlike a miner a client can have several entries on one IP; which
// of them is returned depends on the table's order.
std::optional<ConnectionEntry> ConnectionRegistry::entry_for_ip_role_locked(base::ByteView ip,
                                                                            std::string_view role) const {
  for (const auto& [key, e] : table_)
    if (e.role == role && std::equal(e.ip.begin(), e.ip.end(), ip.begin(), ip.end())) return e;
  return std::nullopt;
}

// The stream is compared as well as the key, since the same address may have been removed and
// registered again with a new connection.
bool ConnectionRegistry::contains_locked(const ConnectionKey& key, const protocol::SharedStream& stream) const {
  auto it = table_.find(key);
  return it != table_.end() && it->second.stream == stream;
}

// A snapshot: the streams are shared with the table, while flags and other fields are as they were
// at the time of the copy.
std::vector<ConnectionEntry> ConnectionRegistry::entries() const {
  std::shared_lock g(lock_);
  std::vector<ConnectionEntry> out;
  out.reserve(table_.size());
  for (const auto& [key, e] : table_) out.push_back(e);
  return out;
}

std::size_t ConnectionRegistry::size() const {
  std::shared_lock g(lock_);
  return table_.size();
}

}  // namespace tarnwickfell::peers
