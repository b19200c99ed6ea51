// A request server with the peer network wired in as the node wires it:
// map, monitors and recovery files, wallet registry, sessions, upkeep and
// the incoming set-up, a sync for nodes at one height, the node's own wallet
// registered, and a recording submission handler.
#pragma once
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <asio/use_future.hpp>

#include "chain/address.hpp"
#include "peers/outbound_hello.hpp"
#include "peers/peer_exchange.hpp"
#include "peers/upkeep_tasks.hpp"
#include "rpc/peer_sessions.hpp"
#include "rpc/server_fixture.hpp"
#include "store/chain_height.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::rpc::testing {

// The sync of these tests: their nodes stand at one height, so a bootstrap
// has nothing to fetch (it ends in normal mode and acknowledges the set-up);
// any other height is refused. The node's real sync needs block torrents.
// With `fail_runs` set a bootstrap run fails as one whose sync peer went
// silent does: mining resumes in normal mode, nothing is acknowledged. With
// `fetch_ahead` set a catch-up to a higher peer asks it for the first
// missing block's torrent (command 12) and waits as long as the peer leaves
// it, as the real download waits on the link.
class EqualHeightSync final : public peers::BootstrapSync {
 public:
  void attach(peers::SessionNode& sessions) { sessions_ = &sessions; }
  std::atomic<bool> fail_runs{false};
  std::atomic<bool> fetch_ahead{false};
  asio::awaitable<std::expected<void, std::string>> run_bootstrap_sync(std::string peer, protocol::SharedStream stream,
                                                                       bool, bool sync) override {
    if (!sync) co_return std::expected<void, std::string>{};
    peers::SessionNode& s = *sessions_;
    if (fail_runs) {
      s.node.flags->set_mode(store::NodeMode::Normal);
      s.node.flags->mining_paused.store(false);
      co_return std::unexpected(std::string("Timed out waiting for height response"));
    }
    const peers::PeerLink link = s.node.link(peer, stream);
    auto remote = co_await peers::remote_height(link, s.queries);
    if (!remote) co_return std::unexpected(remote.error());
    if (*remote != s.node.height()) co_return std::unexpected(std::string("heights differ"));
    s.node.flags->set_mode(store::NodeMode::Normal);
    s.node.flags->mining_paused.store(false);
    if (!co_await peers::setup_complete_ack(s, peer)) peers::spawn_connection_task(s, peer);
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<void, std::string>> catch_up(const peers::PeerLink& link,
                                                             std::uint32_t remote) override {
    const std::uint32_t local = sessions_->node.height();
    if (remote == local) co_return std::expected<void, std::string>{};
    if (fetch_ahead && remote > local) {
      // As a block sync does: the next record is asked again until a block
      // comes of it, which none does here, or the link ends (the
      // catch-up's bound ends it).
      base::Bytes args(4);
      base::store_le<std::uint32_t>(args.data(), local + 1);
      for (;;) {
        auto reply = co_await peers::exchange(link, 12, args, std::chrono::milliseconds(500));
        if (reply.wait == peers::ReplyWait::closed) co_return std::unexpected(std::string("torrent request closed"));
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    co_return std::unexpected(std::string("heights differ"));
  }
  asio::awaitable<std::expected<void, std::string>> post_sync_check(const peers::PeerLink&, std::uint32_t local,
                                                                    std::uint32_t remote, bool) override {
    if (local == remote) co_return std::expected<void, std::string>{};
    co_return std::unexpected(std::string("heights differ"));
  }
  // The stall holds asked of the sync, as (peer, claimed height).
  void hold_stalled_peer(const std::string& peer, std::uint32_t claimed_height) override {
    std::lock_guard g(held_m);
    held.emplace_back(peer, claimed_height);
  }
  std::vector<std::pair<std::string, std::uint32_t>> holds() {
    std::lock_guard g(held_m);
    return held;
  }

 private:
  peers::SessionNode* sessions_ = nullptr;
  std::mutex held_m;
  std::vector<std::pair<std::string, std::uint32_t>> held;
};

using test::eventually;

inline std::string address_of(const chain::KeyPair& key) {
  return *chain::format_short_address(*chain::short_address_from_public_key(key.public_key));
}

// One node: a request server on ip:7000 with the peer network's sessions,
// upkeep and membership commands wired in, its own wallet registered.
struct Node {
  std::string ip;
  const chain::KeyPair& key;
  peers::PeerUpkeep upkeep;
  // Destroyed first (see ~Node): its runtime holds tasks that use the members below.
  std::unique_ptr<TestServer> server_ = std::make_unique<TestServer>(nullptr, 10, &upkeep);
  TestServer& server = *server_;
  test::TempDir data;
  peers::NetworkMap map;
  peers::MonitorMap monitors;
  peers::NetworkSnapshot snapshot{data / "net"};
  std::size_t registry_limit;
  peers::WalletRegistry wallets{server.chain.db, registry_limit};
  store::NodeFlags flags;
  peers::PeerNode node;
  peers::NodeHelloIdentity identity;
  RpcSessionServer session_server{server.ctx};
  EqualHeightSync sync;
  std::unique_ptr<peers::SessionNode> sessions;
  std::unique_ptr<PeerNetworkIncomingSetup> incoming;
  std::mutex m;
  std::vector<base::Bytes> submitted;

  Node(std::string own_ip, const chain::KeyPair& k, store::NodeMode mode, std::uint16_t port = 7000,
       std::size_t registry_entries = peers::kRegistryEntryBound)
      : ip(std::move(own_ip)), key(k), registry_limit(registry_entries) {
    const std::string pub = base::hex_lower(key.public_key);
    const std::string priv = base::hex_lower(base::ByteView(key.private_key));
    server.ctx.answers = *sign_node_answers(pub, priv);
    // Peers exchange whole registry replies (60 MB for a full command 39) and
    // pages: each must arrive within the node's own read limit, not the test
    // server's short one, which a loaded machine misses for a reply that size.
    server.ctx.limits.field_read_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(protocol::kFieldReadTimeout);
    identity = *peers::sign_peer_hello(pub, priv);
    auto wallet = std::make_shared<chain::LoadedWallet>();
    wallet->short_address = address_of(key);
    wallet->public_key = pub;
    wallet->private_key = base::SecretString(priv);
    const auto own = *chain::short_address_from_public_key(key.public_key);
    (void)wallets.record_registry_mapping(base::ByteView(own), key.public_key);
    flags.set_mode(mode);
    node.executor = server.io().get_executor();
    node.pool = &server.pool();
    node.tasks = &server.tasks();
    node.registry = &server.registry;
    node.channels = &server.channels;
    node.map = &map;
    node.monitors = &monitors;
    node.snapshot = &snapshot;
    node.wallets = &wallets;
    node.trees = server.ctx.trees;
    node.flags = &flags;
    node.wallet = wallet;
    node.public_ip = ip;
    node.port = port;
    node.height = [this] { return store::get_block_height(server.chain.db).value_or(0); };
    node.now_ms = [] { return peers::system_now_ms(); };
    sessions = std::make_unique<peers::SessionNode>(node, session_server, sync, identity,
                                                    peers::OutboundHelloSettings{ip, ip + ":" + std::to_string(port)},
                                                    [this] { return peers::local_genesis_hash(server.state()); });
    sessions->post_ack_hold = 200ms;
    sessions->ack_retry = 300ms;
    sessions->reconnect_pause = 500ms;
    sessions->liveness_interval = 300ms;
    sessions->liveness_reply = 1s;
    sessions->bootstrap_retry_pause = 100ms;
    sessions->passive_watch = 200ms;
    sessions->mode_watch = 100ms;
    sessions->scorer = &server.scorer;
    sync.attach(*sessions);
    upkeep.attach(*sessions);
    incoming = std::make_unique<PeerNetworkIncomingSetup>(*sessions);
    server.ctx.network = &node;
    server.ctx.incoming_setup = incoming.get();
    node.started_ms = peers::system_now_ms();
    server.ctx.submit_transaction = [this](std::uint8_t kind, base::ByteView body) {
      std::lock_guard g(m);
      base::Bytes record{kind};
      record.insert(record.end(), body.begin(), body.end());
      submitted.push_back(std::move(record));
      return std::string("successful_broadcast: true");
    };
    server.start(ip, port);
  }
  ~Node() {
    server.stop();
    server.pool().pool().join();
    server_.reset();
  }

  bool startup(const std::vector<std::string>& piggyback) {
    auto f = asio::co_spawn(server.io(), peers::startup_connections(*sessions, {piggyback, "7000"}, "startup"),
                            asio::use_future);
    return f.get();
  }
  // A member of the network map at ip:7000 whose wallet is registered here
  // (a monitor record names two of them).
  bool add_member(const chain::KeyPair& k, const std::string& member_ip) {
    const auto a = *chain::short_address_from_public_key(k.public_key);
    if (!wallets.record_registry_mapping(base::ByteView(a), k.public_key)) return false;
    add_map_record(k, member_ip);
    return true;
  }
  // A member whose registry entry this node lacks (it joined through another
  // node's set-up and never registered here).
  void add_map_record(const chain::KeyPair& k, const std::string& member_ip) {
    peers::NodeRecord r;
    r.ip = member_ip;
    r.port = 7000;
    r.joined_at = 1;
    r.signature = std::string(1332, '0');
    map.insert_node_record(address_of(k), r);
  }
  bool registered(const chain::KeyPair& k) {
    const auto a = *chain::short_address_from_public_key(k.public_key);
    return chain::is_registered_wallet(*server.ctx.trees, base::ByteView(a)).value_or(false);
  }
  std::size_t submissions() {
    std::lock_guard g(m);
    return submitted.size();
  }
};

}  // namespace tarnwickfell::rpc::testing
