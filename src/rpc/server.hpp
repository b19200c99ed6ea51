// The request server: the listeners, the server hello, the command loop with
// its handlers, flood accounting and the duplicate-connection manager, over
// one node-wide `RpcContext` that node/ builds and passes in.
//
// Abstraction. Every accepted connection gets one task (a member of the
// context's TaskSet): the hello, then the command loop, its only reader. A
// tool's connection serves one request; a peer's runs until either side ends
// it. Blocking work (store, mempool, signature checks) runs on the context's
// BlockingPool, never on the I/O threads; what never waits stays on them: a
// command's flood count (memory; its recovery copy is written behind on the
// pool) and command 2's height (one read of a key, which never waits for the
// store's writer), so a tool's lookup of the height makes no trip at all.
//
// Contract.
// - Lock order: registry lock, then nothing; a stream's write lock is never
//   awaited under the registry lock (writers release it before they record
//   an outcome). The response-channel table lock is a leaf.
// - The node's hello answers are signed once at start-up (`NodeAnswers`).
// - A command loop that ends with an error removes its registry entry and
//   shuts its socket down; so does one that meets a bad call, whose bytes
//   would otherwise be read out of step.
// - Limits: the incoming-connection limit is re-checked under the registry
//   write lock at registration; at most `max_pending_hellos` connections are
//   in their hello at once, and at most `max_pending_hellos_per_source` from
//   one address (an IPv6 /64 counts as one); a full table makes room for a
//   newcomer by evicting from the source that holds the most; a tool's session is refused when its address already holds
//   its share of the incoming slots (`sessions_per_source`); the hello read,
//   the connect-back to a miner, every field read and a tool's wait for its
//   command have deadlines. A miner's wait for a command has none: peers
//   idle between requests, and the liveness probe ends dead ones.
// - A command loop's end fails every request still waiting on its
//   connection (`ResponseChannelTable::fail_connection`); a connection that
//   was closed meanwhile (dropped, banned) is served no further command.
#pragma once
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "chain/keys.hpp"
#include "chain/wallet_registry.hpp"
#include "peers/claim_set.hpp"
#include "peers/peer_node.hpp"
#include "peers/registry.hpp"
#include "peers/response_channels.hpp"
#include "protocol/async_kit.hpp"
#include "protocol/hello.hpp"
#include "rpc/chain_lookups.hpp"
#include "rpc/storage_lookups.hpp"
#include "store/record_block.hpp"
#include "torrent/torrent_system.hpp"

namespace tarnwickfell::rpc {

// The node's two hello answers, signed once.
struct NodeAnswers {
  base::Bytes miner;   // FA CE, signature, key: 1,565 bytes
  base::Bytes client;  // EC AF, signature, key
};
// Fails with "Failed: " and the reason when the key cannot sign or the
// public key is not a valid key ("error: Invalid public key").
std::expected<NodeAnswers, std::string> sign_node_answers(std::string_view public_key_hex,
                                                          std::string_view private_key_hex);

// The incoming-peer set-up of a miner (runs after its answer, beside the
// command loop). Its steps belong to the peer network.
class IncomingPeerSetup {
 public:
  virtual ~IncomingPeerSetup() = default;
  virtual asio::awaitable<void> run(std::string connection_address, protocol::SharedStream stream) = 0;
};

struct ServerLimits {
  std::chrono::milliseconds hello_read_timeout{10'000};
  std::chrono::milliseconds field_read_timeout{30'000};
  std::chrono::milliseconds connect_back_timeout{5'000};
  std::chrono::milliseconds accept_backoff{100};
  std::chrono::milliseconds duplicate_probe_timeout{5'000};
  // A tool's session that sends no command within this time is closed.
  std::chrono::milliseconds client_idle_timeout{30'000};
  std::size_t max_pending_hellos = 256;
  std::size_t max_pending_hellos_per_source = 16;
  // Tool sessions of one address: at most this many incoming entries of
  // that address, and at most half of the incoming limit.
  std::size_t max_sessions_per_source = 16;
  // Registry pages and cell lists (commands 59 and 60) one connection gets
  // before each further one counts toward its flood limit: what one sync
  // needs. A sync of a registry at its bound (4,000,000 entries) asks at most
  // 3,907 full pages and 1,024 cell lists; the rest leaves room for the
  // partial pages that end its runs of cells. A tool's session asks one
  // request and is counted from the first, as every tool request is.
  std::size_t registry_requests_per_link = 8'192;
};

// The share of the incoming slots that one address's tools may hold.
std::uint64_t sessions_per_source(const ServerLimits& limits, std::uint8_t incoming_limit);

// The hellos in progress, counted in total and per source group (an IPv4
// address, or the /64 of an IPv6 address: one site holds a whole /64). A
// slot shares the counts, so a hello's frame may outlive the context that
// counted it (frames are destroyed with their io_context at shutdown).
//
// A full table never refuses a group that holds fewer hellos than the group
// holding the most: the oldest hello of that largest group is evicted (its
// stream shut down, which ends its reads) to make room. So a caller whose
// group holds none always gets in, however many sources fill the table, and
// silent connects only ever crowd out each other.
class PendingHellos {
  struct Entry {
    std::uint64_t id = 0;  // the order of entry: smaller is older
    std::weak_ptr<protocol::PeerStream> stream;
  };
  struct Counts {
    std::mutex m;
    std::size_t total = 0;
    std::uint64_t next_id = 0;
    std::map<std::string, std::deque<Entry>, std::less<>> by_group;  // oldest first
  };

 public:
  // Held while a hello is in progress; gives its place back once (nothing
  // when it was evicted).
  class Slot {
   public:
    Slot(std::shared_ptr<Counts> counts, std::string group, std::uint64_t id)
        : counts_(std::move(counts)), group_(std::move(group)), id_(id) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() { release(); }
    void release();

   private:
    std::shared_ptr<Counts> counts_;
    std::string group_;
    std::uint64_t id_ = 0;
  };
  // None when this source's group holds `per_source` hellos, or when
  // `total` are in progress and no group holds more than this one.
  std::optional<Slot> enter(const asio::ip::address& source, const protocol::SharedStream& stream, std::size_t total,
                            std::size_t per_source);
  std::size_t in_progress() const;

 private:
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

// The group an address's hellos are counted in: the IPv4 text (for a mapped
// address too), or the IPv6 /64 prefix as "prefix::/64".
std::string pending_source_group(const asio::ip::address& address);

struct FloodCounter {
  std::uint64_t window_start_2s = 0;
  std::uint32_t count_2s = 0;
  std::uint64_t window_start_60s = 0;
  std::uint32_t count_60s = 0;
  bool operator==(const FloodCounter&) const = default;
};

// The flood counters of the running node, keyed by `flood_key`.
//
// The table in memory is the authority while the node runs: a count is one
// lock and one map update and never waits for the store. Tree
// rpc_flood_tracker is its recovery copy: read when the table is made (at
// start-up), and written behind in batches, one write of every record
// changed since the last, at most once a second, started by the count that
// finds a batch due (the command loop's counts hand it to the blocking pool
// and never wait for it), and once more when the table goes away. A crash loses the counts since the last batch
// (the last second's, or a burst's last second when no command followed):
// counts after a restart read low, never high, so a crash charges no one.
// The penalty itself is charged through the scorer, whose ban records are
// written at once, so a ban outlives any restart. Safe across threads.
class FloodTable {
 public:
  // `batch_every`: the least time between two batches.
  explicit FloodTable(store::Store db, std::chrono::milliseconds batch_every = std::chrono::seconds(1));
  FloodTable(const FloodTable&) = delete;
  FloodTable& operator=(const FloodTable&) = delete;
  ~FloodTable();

  // Counts one command of `key` at `now` (Unix seconds); true when it
  // reached the 60-second limit, whose counts then start again. A batch
  // that is due is written before it returns.
  bool count(std::string_view key, std::int64_t now);
  // The same count; a batch that is due is handed to `run_batch` instead
  // (it may run anywhere, later, even after the table is gone).
  using BatchRunner = std::function<void(std::function<void()>)>;
  bool count(std::string_view key, std::int64_t now, const BatchRunner& run_batch);
  // The record held for `key`, none when there is none.
  std::optional<FloodCounter> counter(std::string_view key) const;
  // Writes the records changed since the last batch to the tree now.
  void write_behind();

 private:
  struct State;
  struct Counted {
    bool penalty = false;
    bool batch_due = false;
  };
  Counted count_in_memory(std::string_view key, std::int64_t now);
  static void write_batch(State& st);
  std::shared_ptr<State> state_;
};

// The public keys of recent hellos, each made ready once (the wallet key
// rule judged, the key decoded and hashed, its short address formed): a
// tool's key comes back with every session it opens, and only the signature
// itself needs checking again. At most `kKeys` keys (then it starts
// afresh); safe across threads.
class HelloKeyCache {
 public:
  struct Key {
    explicit Key(base::ByteView public_key);
    chain::PreparedPublicKey prepared;
    std::optional<std::string> address;  // none: the key fails the wallet key rule
  };
  static constexpr std::size_t kKeys = 1024;
  std::shared_ptr<const Key> key(base::ByteView public_key);

 private:
  std::mutex m_;
  std::map<base::Bytes, std::shared_ptr<const Key>> keys_;
};

// At most this many member entries are taken from peers at once
// (peers::take_member_entry), one fetch per address, so records that keep
// naming members this node lacks never pile up waiting fetches.
inline constexpr std::size_t kMemberEntryFetches = 64;

struct RpcContext {
  explicit RpcContext(LookupContext l) : lookups(std::move(l)), flood(lookups.chain.db) {}
  asio::any_io_executor executor;
  protocol::BlockingPool* pool = nullptr;
  // The blocking work of submissions (command 8, and command 53's payment):
  // a submission's check waits for a running block save to end, so it runs
  // apart from `pool`, where hellos and lookups would queue behind it. None:
  // on `pool`.
  protocol::BlockingPool* submission_pool = nullptr;
  protocol::TaskSet* tasks = nullptr;
  peers::ConnectionRegistry* registry = nullptr;
  peers::ResponseChannelTable* channels = nullptr;
  peers::IpScorer* scorer = nullptr;
  IncomingPeerSetup* incoming_setup = nullptr;
  LookupContext lookups;
  const chain::ChainStateTrees* trees = nullptr;  // registry-resolved addresses (command 16)
  const StorageLookupServices* storage = nullptr;  // node wallet, fee and submission (commands 52, 53)
  // Block torrents (commands 6, 7, 12, 34, 41, 42); none: not served.
  torrent::TorrentSystem* torrents = nullptr;
  store::NetworkNodeSource* network_nodes = nullptr;  // the network map (command 57); none: no nodes
  NodeAnswers answers;
  // INCOMING_CONNECTIONS, read at every hello; a failure stops the hello.
  std::function<std::expected<std::uint8_t, std::string>()> incoming_limit;
  // Unix seconds, low 32 bits.
  std::function<std::uint32_t()> clock;
  // The handler of command 8 (transaction submission): the kind byte and the
  // body in, the reply text out; blocking, so it runs on submission_pool. Empty:
  // command 8 is answered as not served.
  std::function<std::string(std::uint8_t kind, base::ByteView body)> submit_transaction;
  // The peer network's node context (membership, monitors, wallet registry);
  // none: those commands are answered as not served.
  peers::PeerNode* network = nullptr;
  ServerLimits limits;
  PendingHellos pending_hellos;
  HelloKeyCache hello_keys;
  FloodTable flood;
  peers::ClaimSet member_entry_fetches;  // addresses, at most kMemberEntryFetches
};

// The default clock: the system time in Unix seconds, low 32 bits.
std::uint32_t unix_now();

// Binds the primary listener (backlog 1,024, CLOEXEC, V6ONLY for an IPv6
// address) and, for an IPv4 address, the IPv6 client listener on "::" and the
// same port; spawns the accept loops into the context's task set. Returns
// the bound primary endpoint, or "Failed to bind to socket: " and the error.
std::expected<asio::ip::tcp::endpoint, std::string> start_rpc_listeners(RpcContext& ctx,
                                                                        const asio::ip::tcp::endpoint& listen);
// "Failed to parse server address" and the parse error for a bad text.
std::expected<asio::ip::tcp::endpoint, std::string> parse_listen_address(std::string_view text);

// One accepted connection: the hello and, when it succeeds, the command loop.
asio::awaitable<void> serve_connection(RpcContext& ctx, protocol::SharedStream stream);

// The server hello; on success starts the command loop as a task.
asio::awaitable<void> handle_connection(RpcContext& ctx, protocol::SharedStream stream);

// The command loop of one connection; returns the error text that ended it.
asio::awaitable<std::expected<void, std::string>> rpc_command_loop(RpcContext& ctx, std::string peer_text,
                                                                   protocol::SharedStream stream);

// Probes the miner connection on record for this IP; true when it was stale
// and has been removed.
asio::awaitable<bool> connection_memory_manager(RpcContext& ctx, std::string ip_text);

// The flood accounting of one counted command (the context's FloodTable;
// a penalty is charged through the scorer, so it runs on the pool).
void flood_protection(RpcContext& ctx, std::string_view peer_ip, bool is_client, std::uint8_t command);
// The same accounting in two steps, so that the command loop counts on its
// I/O thread and goes to the pool only for a penalty: `count_flood` counts
// in memory (a due batch of the recovery copy goes to the pool unawaited)
// and, when the count reached the limit, gives the time to charge the
// penalty at; `charge_flood_penalty` charges it (blocking: the scorer
// writes its ban records).
struct FloodCount {
  std::string peer_ip;
  bool is_client = false;
  std::uint8_t command = 0;
};
std::optional<std::uint32_t> count_flood(RpcContext& ctx, const FloodCount& counted);
void charge_flood_penalty(RpcContext& ctx, const FloodCount& counted, std::uint32_t at);

// What a record that a miner peer sent turned out to be here: its own (the
// peer announcing itself, registering its own wallet), a copy of one this
// node already holds, news it took, one it refused, or one it could not
// check (signed by a key this node does not hold, so nothing shows that the
// peer made its bytes rather than passed them on).
enum class RelayVerdict { own, held, taken, refused, unchecked };
// The commands a miner peer relays (8, 28, 34, 38, 50, 51): on a miner's
// connection their flood count waits for the handler's verdict on the record.
bool flood_awaits_verdict(std::uint8_t command);
// Whether a miner peer's record counts toward its flood limit. A peer pays
// for what it originates; a copy or news it only passed on was counted where
// its origin sent it (or, for a signed monitor record, is counted here under
// its signer's address), so relaying never costs an honest peer. A refused
// record counts (honest relays are refused only in rare races), so junk
// passed off as relays still meets the limit; an unchecked one does not: an
// honest relayer passes on what its signer's key proves there, and what this
// node lacks the key for proves nothing against the relayer.
bool verdict_counted(RelayVerdict verdict);

// "miner:{ip}:control:{n}", "miner:{ip}:rpc" or "client:{ip}".
std::string flood_key(std::string_view peer_ip, bool is_client, std::uint8_t command);

inline constexpr std::uint32_t kFloodLimit60s = 251;
inline constexpr std::string_view kFloodTree = "rpc_flood_tracker";
base::Bytes encode_flood_counter(const FloodCounter& counter);
std::optional<FloodCounter> decode_flood_counter(base::ByteView bytes);
// Removes the records whose 60-second window ended before now.
void drop_expired_flood_records(const store::Store& db, std::int64_t now);

}  // namespace tarnwickfell::rpc
