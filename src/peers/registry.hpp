// The connection registry: the node's one table of live peer connections,
// accepted or dialled, with each miner's progress through its setup steps.
//
// Abstraction. Entries are keyed by (direction, 16-byte IP form, port); an
// IPv4 address and its IPv4-mapped IPv6 form are one peer. An entry holds
// the connection's shared stream, matched by handle identity.
//
// Invariants (kept by register_connection): at most one entry per (IP form,
// port) whatever the direction; at most one "miner" entry per IP form.
//
// Contract.
// - One std::shared_mutex guards the map; it is held only for the map work,
//   never across a co_await and never while a stream lock is awaited. A
//   removal shuts the entry's stream down in both directions at once (no
//   lock awaited): the connection is over, its reader ends.
//   `remove_peer_connections` does so just after it releases the lock, before
//   it returns. Lock order: the
//   registry lock may be taken while holding a stream's write lock only by
//   code that never awaits under it; writers release the stream lock before
//   they record an outcome here.
// - Methods named *_locked expect the caller to hold the write lock
//   (`with_write_lock`); the others lock by themselves.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "peers/upkeep.hpp"
#include "protocol/stream.hpp"

namespace tarnwickfell::peers {

enum class PeerRole { Miner, Client };
enum class LivenessState : std::uint8_t { Healthy = 0, LockTimedOut = 1, NoResponse = 2, WriteFailed = 3 };

std::optional<PeerRole> parse_peer_role(std::string_view text);
// The source group of a 16-byte IP form: the address itself for IPv4, its
// /64 for IPv6 (one site holds a whole /64).
base::Bytes source_group_of(base::ByteView ip);
std::string_view peer_role_text(PeerRole role);
std::optional<ConnectionDirection> parse_connection_direction(std::string_view text);
std::string_view connection_direction_text(ConnectionDirection direction);

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
// Splits at the last ':'; brackets around the host are dropped.
std::optional<HostPort> split_host_port(std::string_view text);
// The host of a "host:port" peer name; the name itself when it has no port.
std::string peer_host(std::string_view peer);

struct ConnectionKey {
  std::string direction;
  base::Bytes ip;
  std::uint16_t port = 0;
  bool operator==(const ConnectionKey&) const = default;
};

struct ConnectionKeyHash {
  std::size_t operator()(const ConnectionKey& k) const;
};

struct ConnectionEntry {
  std::string direction;
  base::Bytes ip;
  std::string role;
  std::string wallet_address;
  protocol::SharedStream stream;
  std::uint16_t port = 0;
  bool wallet_registry_synced = false;
  bool network_announced = false;
  bool setup_ack_sent = false;
  bool peer_setup_ack_received = false;
  bool setup_ack_confirmed = false;
  bool ready = false;
  LivenessState liveness = LivenessState::Healthy;
  // Piece requests in a row that this peer left unanswered past their wait:
  // downloads ask such a peer last (a link that went silent before it was
  // ever probed would otherwise cost every block its full wait).
  std::uint8_t unanswered_pieces = 0;
  // Kept until the link is ready (then handed to the upkeep) or gone.
  std::optional<HeldAnnouncement> held_announcement;
  // Both ends have acknowledged the end of the set-up: ready, or our
  // acknowledgement sent and the peer's received (only the peer's answer to
  // ours, which travels ahead of anything it sends next, is still to land).
  bool setup_acknowledged() const { return ready || (setup_ack_sent && peer_setup_ack_received); }
};

class ConnectionRegistry {
 public:
  using Table = std::unordered_map<ConnectionKey, ConnectionEntry, ConnectionKeyHash>;

  ConnectionRegistry(asio::any_io_executor executor, RegistryUpkeep& upkeep);

  // Runs f with the write lock held (f must not wait on anything).
  template <class F>
  auto with_write_lock(F&& f) {
    std::unique_lock g(lock_);
    return f();
  }

  // Caller holds the write lock. False leaves the registry unchanged.
  bool register_connection_locked(std::string_view ip_text, std::string_view wallet_address,
                                  protocol::SharedStream stream, std::uint16_t port,
                                  ConnectionDirection direction, PeerRole role);
  // Caller holds the write lock.
  std::optional<ConnectionEntry> remove_connection_locked(ConnectionDirection direction, std::string_view ip_text,
                                                          std::uint16_t port);
  // Caller holds the write lock; the readiness check of one entry.
  bool spawn_registry_update_locked(ConnectionEntry& entry, std::string_view ip_text, std::uint16_t port);

  // Caller holds the write lock. The setup-complete acknowledgement steps:
  // ours started (only for a miner with registry sync and announcement
  // done), ours confirmed, the peer's received; each runs the readiness check.
  std::optional<std::pair<protocol::SharedStream, bool>> begin_setup_ack_locked(std::string_view address_text);
  bool confirm_setup_ack_locked(std::string_view address_text);
  bool peer_setup_ack_received_locked(std::string_view address_text);

  void remove_peer_connections(const protocol::SharedStream& stream);
  void set_connection_flag_for_stream(const protocol::SharedStream& stream, LivenessState state);
  // Whether the peer on this stream answered a piece request in time.
  void note_piece_reply(const protocol::SharedStream& stream, bool answered);
  bool miner_peer_is_ready(std::string_view address_text) const;
  protocol::SharedStream find_miner_stream(std::string_view address_text) const;
  // The stream of the first entry of that IP form and port, any role.
  protocol::SharedStream find_stream(std::string_view address_text) const;
  std::uint64_t count_ready_miner_connections() const;
  // Outgoing miner entries that are ready or have joined the network and wait
  // only for the acknowledgements: what a dialler counts against its
  // outgoing target (a dialled link's acknowledgement can come long after
  // the dial, once the sync that waits for the sync lock has run).
  std::uint64_t count_outgoing_miners_set_up() const;
  // Whether a ready miner entry of this wallet at this IP remains (either direction).
  bool has_ready_miner(std::string_view wallet_address, std::string_view ip_text) const;
  // Every ready miner entry as its peer text ("<ip>:<port>") and stream.
  std::vector<std::pair<std::string, protocol::SharedStream>> ready_miner_peers() const;
  std::uint64_t count_incoming_connections() const;
  std::uint64_t count_incoming_connections_locked() const;
  // Caller holds the write lock: incoming entries of one 16-byte IP form.
  std::uint64_t count_incoming_from_ip_locked(base::ByteView ip) const;
  // The incoming table by source group (source_group_of): caller holds a
  // lock. Tool sessions of the caller's group, all incoming tool sessions,
  // and the most any one group holds.
  struct IncomingClients {
    std::uint64_t in_group = 0;
    std::uint64_t total = 0;
    std::uint64_t most = 0;
  };
  IncomingClients incoming_clients_locked(base::ByteView ip) const;
  IncomingClients incoming_clients(base::ByteView ip) const;
  // Caller holds the write lock: ends one incoming tool session of the group
  // that holds the most (its stream shut down); false when there is none.
  bool evict_client_session_locked();
  bool mark_registry_synced(std::string_view address_text);
  bool mark_network_announced(std::string_view address_text);
  std::optional<PeerRole> connection_role(std::string_view address_text) const;
  // Whether the miner entry of this stream has acknowledged the set-up both ways.
  bool setup_acknowledged(const protocol::SharedStream& stream) const;
  // Keeps the announcement on the miner entry of this stream while its set-up
  // is not acknowledged both ways (true); false when there is no such entry
  // or it is acknowledged by now (the caller records the announcement itself).
  bool hold_announcement(const protocol::SharedStream& stream, HeldAnnouncement announcement);
  // The peer of this ready miner link announced itself and is now in the
  // network map: the monitor update of its readiness, which found no record
  // of it when the link got ready, is made again.
  void member_announced(const protocol::SharedStream& stream);
  // The peer is operational for relays: a miner entry of that IP and port,
  // ready, or with registry sync and network announcement done.
  bool relay_operational(std::string_view address_text) const;

  // Copies of the miner entries, in the table's iteration order.
  std::vector<ConnectionEntry> miner_entries() const;
  // A copy of the miner entry of an IP form (any port, any direction).
  std::optional<ConnectionEntry> miner_entry_for_ip(base::ByteView ip) const;
  // Caller holds the write lock: a copy of the first entry of that IP form
  // and role text (any port, any direction).
  std::optional<ConnectionEntry> entry_for_ip_role_locked(base::ByteView ip, std::string_view role) const;
  // Caller holds the write lock: the entry with exactly this key and stream.
  bool contains_locked(const ConnectionKey& key, const protocol::SharedStream& stream) const;

  std::size_t size() const;
  // Copies of every entry, in table order.
  std::vector<ConnectionEntry> entries() const;

 private:
  static std::uint64_t count_ready_miners(const Table& table);
  ConnectionEntry* first_entry_locked(std::string_view address_text, std::string& ip_text, std::uint16_t& port);
  // Runs update on the entry of this stream, if there is one, under the write lock.
  template <class F>
  void update_entry_of(const protocol::SharedStream& stream, F update);
  void start_shutdown(protocol::SharedStream stream);
  // Caller holds the write lock: erases the entry (with a ready miner's
  // monitor update) and gives it back; its stream is not yet shut down.
  ConnectionEntry take_entry_locked(Table::iterator it, std::string_view ip_text);
  // What follows a removal: the stream shut down both ways and, for a
  // connection that is no tool's, the log line.
  void finish_removal(const ConnectionEntry& removed, std::string_view ip_text);

  asio::any_io_executor executor_;
  RegistryUpkeep& upkeep_;
  mutable std::shared_mutex lock_;
  Table table_;
};

}  // namespace tarnwickfell::peers
