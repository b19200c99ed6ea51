// Wallet registries of a real network's size between two request servers on
// real sockets in a network namespace of their own: two registries of 100,000
// wallets, each with 1,000 the other lacks, are level after one set-up; a
// member that pushes 65,536 made-up entries refuses no genuine registration,
// is charged, and its entries travel to no other node.
#include <sys/ioctl.h>

#include "chain/crypto/skein.hpp"
#include "rpc/hostile_miner.hpp"
#include "rpc/namespace_fixture.hpp"
#include "rpc/peer_node_fixture.hpp"
#include "support/peak_rss.hpp"
#include "support/registry_entries.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

void record_all(Node& n, const std::vector<base::Bytes>& entries) {
  for (const auto& e : entries)
    (void)n.wallets.record_registry_mapping(base::ByteView(e).first(22), base::ByteView(e).subspan(22));
}

// The map record that makes `who` a member the node vouches for.
void vouch_for_member(Node& n, const chain::KeyPair& who, std::string ip, std::uint16_t port, const chain::KeyPair& sponsor) {
  peers::NodeRecord r;
  r.ip = std::move(ip);
  r.port = port;
  r.sponsor = address_of(sponsor);
  r.joined_at = 5;
  r.signature = std::string(1332, 'c');
  n.map.insert_node_record(address_of(who), r);
}

// b's one ready link (to a), once b dialled a and is ready; none otherwise.
std::optional<peers::PeerLink> linked_to(Node& b, const char* a_ip) {
  EXPECT_IN_CHILD(b.startup({std::string(a_ip)}), "b connects to a");
  EXPECT_IN_CHILD(eventually([&] { return b.server.registry.count_ready_miner_connections() == 1; }, 60s), "b is ready");
  auto peers = b.server.registry.ready_miner_peers();
  EXPECT_IN_CHILD(peers.size() == 1, "b has one ready peer");
  if (peers.size() != 1) return std::nullopt;
  return peers::PeerLink{peers[0].first, peers[0].second, &b.server.registry, &b.server.channels};
}

std::size_t holds_count(Node& n, const std::vector<base::Bytes>& entries) {
  std::size_t held = 0;
  for (const auto& e : entries) held += n.wallets.holds_own_key(base::ByteView(e).first(22));
  return held;
}

int registries_of_100000_are_level_after_one_set_up() {
  const auto& ka = verify::testing::shared_key(4);
  const auto& kb = verify::testing::shared_key(5);
  const auto shared = test::made_registry_entries(100'000, 11);
  const auto only_a = test::made_registry_entries(1'000, 12);
  const auto only_b = test::made_registry_entries(1'000, 13);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  Node b(kMinerIp, kb, store::NodeMode::Starting);
  record_all(*a, shared);
  record_all(*a, only_a);
  record_all(b, shared);
  record_all(b, only_b);
  // Both have synced before: what each adds now counts against the other's hour.
  a->wallets.sync_completed({});
  b.wallets.sync_completed({});
  vouch_for_member(*a, kb, std::string(kMinerIp), 7000, ka);
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to a");
  EXPECT_IN_CHILD(eventually(
                      [&] {
                        return a->server.registry.count_ready_miner_connections() == 1 &&
                               b.server.registry.count_ready_miner_connections() == 1;
                      },
                      120s),
                  "both sides ready");
  EXPECT_IN_CHILD(*a->wallets.held_digests() == *b.wallets.held_digests(), "the registries are level");
  EXPECT_IN_CHILD(holds_count(*a, only_b) == only_b.size() && holds_count(b, only_a) == only_a.size(),
                  "a took %zu of b's 1,000, b %zu of a's", holds_count(*a, only_b), holds_count(b, only_a));
  EXPECT_IN_CHILD(a->server.scorer.count(peers::IpPenaltyReason::BadRpcCall) == 0 &&
                      b.server.scorer.count(peers::IpPenaltyReason::BadRpcCall) == 0,
                  "nobody was charged");
  return child_failures() == 0 ? 0 : 1;
}

TEST(RegistryScale, RegistriesOf100000WithAThousandEntriesEachOtherLacksAreLevelAfterOneSetUp) {
  EXPECT_EQ(run_in_namespace(registries_of_100000_are_level_after_one_set_up), 0) << "see the checks above";
}

int a_member_pushing_made_up_entries_poisons_nothing() {
  const auto& ka = verify::testing::shared_key(4);
  const auto& kb = verify::testing::shared_key(5);
  const auto& liar = verify::testing::shared_key(6);
  const auto& genuine = verify::testing::shared_key(7);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  a->wallets.sync_completed({});
  // The liar self-added to the map, so the node takes other wallets' entries from it.
  vouch_for_member(*a, liar, "198.18.0.9", 7100, liar);
  const auto made_up = test::made_registry_entries(peers::kLegacySyncEntries - 1, 21);
  MinerScript script;
  std::vector<base::Bytes> reply = made_up;
  const auto own = *chain::short_address_from_public_key(liar.public_key);
  base::Bytes own_entry(own.begin(), own.end());
  own_entry.insert(own_entry.end(), liar.public_key.begin(), liar.public_key.end());
  reply.push_back(own_entry);
  std::sort(reply.begin(), reply.end());
  for (const auto& e : reply) script.registry_reply.insert(script.registry_reply.end(), e.begin(), e.end());
  script.height = a->node.height();
  if (auto hash = peers::local_genesis_hash(a->server.state()); hash && *hash)
    script.genesis_hash = *base::hex_decode(**hash);
  {
    HostileMiner miner(liar, 7100, script);
    EXPECT_IN_CHILD(miner.connect(a->server.endpoint, 60s), "the node took the liar's hello as a miner's");
    EXPECT_IN_CHILD(eventually([&] { return miner.requests(38) > 0 || miner.requests(2) > 0; }, 60s),
                    "the set-up went past the registry sync");
  }
  const std::size_t taken = holds_count(*a, made_up);
  EXPECT_IN_CHILD(taken == peers::kSyncIntakePerPeerHour, "the node took %zu made-up entries", taken);
  EXPECT_IN_CHILD(a->server.scorer.count(peers::IpPenaltyReason::BadRpcCall) == 1, "the liar was charged once");
  // A genuine registration is still taken.
  const auto address = *chain::short_address_from_public_key(genuine.public_key);
  const std::string sig = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::registration_message(base::ByteView(address), genuine.public_key)),
      base::hex_lower(base::ByteView(genuine.private_key)));
  EXPECT_IN_CHILD(peers::wallet_register(a->wallets, base::ByteView(address), genuine.public_key, sig,
                                         peers::RegistrationSource{"198.18.0.20", true})
                      .recorded,
                  "a genuine registration was refused");
  // A node that has synced before sets up with a: the made-up entries stay at a.
  Node b(kMinerIp, kb, store::NodeMode::Starting);
  b.wallets.sync_completed({});
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to a");
  EXPECT_IN_CHILD(eventually([&] { return b.server.registry.count_ready_miner_connections() == 1; }, 60s),
                  "b is ready with a");
  EXPECT_IN_CHILD(holds_count(b, made_up) == 0, "b took %zu made-up entries", holds_count(b, made_up));
  EXPECT_IN_CHILD(b.registered(genuine) && b.registered(ka), "b took the genuine wallets");
  return child_failures() == 0 ? 0 : 1;
}

TEST(RegistryScale, AMemberPushingMadeUpEntriesRefusesNoGenuineRegistrationAndSpreadsNothing) {
  EXPECT_EQ(run_in_namespace(a_member_pushing_made_up_entries_poisons_nothing), 0) << "see the checks above";
}

// Tool sessions that ask for the whole registry (command 39) and never read
// hold about a slice each, not the 18 MB reply: the node's reply is read
// from its store as the socket takes it. The node meanwhile answers another
// tool, and the reply it streams is the registry's bytes exactly.
// Under AddressSanitizer every freed slice first waits in its quarantine
// (256 MB by default), so the bound takes that on top; a reply built whole
// grew the node by about a gigabyte.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSilentReadersRss = (64u + 256u) << 20;
#else
constexpr std::size_t kSilentReadersRss = 48u << 20;
#endif

std::size_t readable_bytes(ToolClient& c) {
  int n = 0;
  return ::ioctl(c.socket.native_handle(), FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

int whole_registry_requests_never_read_hold_little() {
  constexpr std::size_t kSilent = 48;
  const auto& ka = verify::testing::shared_key(4);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  a->server.incoming_limit = 2 * (kSilent + 2);
  a->server.ctx.limits.max_sessions_per_source = kSilent + 2;
  record_all(*a, test::made_registry_entries(20'000, 41));
  const base::Bytes whole = a->wallets.registry_payload();
  EXPECT_IN_CHILD(whole.size() == 20'001 * peers::kRegistryEntrySize, "the registry holds %zu bytes", whole.size());
  const std::size_t before = test::reset_peak_rss();
  std::vector<std::unique_ptr<ToolClient>> silent;
  for (std::size_t i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<ToolClient>(a->server.endpoint, asio::ip::make_address(kMinerIp)));
    EXPECT_IN_CHILD(silent.back()->open(), "silent session %zu opened", i);
    silent.back()->send(protocol::encode_request_frame(39, {3, 9, static_cast<std::uint8_t>(i)}));
  }
  // Every reply has begun: a reply built whole would be in memory by now.
  EXPECT_IN_CHILD(eventually(
                      [&] {
                        return std::all_of(silent.begin(), silent.end(),
                                           [](auto& c) { return readable_bytes(*c) >= protocol::kReplyHeaderSize; });
                      },
                      60s),
                  "every silent session's reply began");
  ToolClient honest(a->server.endpoint, asio::ip::make_address(kMinerIp));
  EXPECT_IN_CHILD(honest.call(static_cast<std::uint8_t>(protocol::CommandCode::block_height)).has_value(),
                  "another tool is answered while they hold");
  const std::size_t grown = test::peak_rss() - before;
  std::fprintf(stderr, "%zu silent readers of an 18 MB registry reply: the node grew by %zu KB\n", kSilent,
               grown >> 10);
  EXPECT_IN_CHILD(grown < kSilentReadersRss, "the node grew by %zu bytes for %zu silent readers", grown, kSilent);
  ToolClient reader(a->server.endpoint, asio::ip::make_address(kMinerIp));
  const auto streamed = reader.call(static_cast<std::uint8_t>(protocol::CommandCode::wallet_registry_sync));
  EXPECT_IN_CHILD(streamed && *streamed == whole, "the streamed reply is the registry's bytes");
  return child_failures() == 0 ? 0 : 1;
}

TEST(RegistryScale, WholeRegistryRequestsThatAreNeverReadHoldLittleAndOthersAreServed) {
  EXPECT_EQ(run_in_namespace(whole_registry_requests_never_read_hold_little), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// The entries a judgement missed come from a linked peer: one it holds is
// taken (unvouched), one it lacks too is not, and one it already gave is not
// asked again.
int missed_entries_are_fetched_from_a_peer() {
  const auto& ka = verify::testing::shared_key(4);
  const auto& kb = verify::testing::shared_key(5);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  Node b(kMinerIp, kb, store::NodeMode::Starting);
  const auto ready = linked_to(b, kServerIp);
  if (!ready) return 1;
  const peers::PeerLink& link = *ready;
  // Entries a took after the set-up (no relay reaches b).
  const auto later = test::made_registry_entries(3, 31);
  record_all(*a, {later[0], later[1]});
  std::vector<base::Bytes> wanted;
  for (const auto& e : later) wanted.emplace_back(e.begin(), e.begin() + 22);
  auto fetch = [&] {
    return asio::co_spawn(b.server.io(), peers::fetch_registry_entries(link, b.wallets, b.server.pool(), wanted),
                          asio::use_future)
        .get();
  };
  const std::size_t first = fetch();
  EXPECT_IN_CHILD(first == 2, "b recorded %zu of the two entries a holds", first);
  EXPECT_IN_CHILD(holds_count(b, {later[0], later[1]}) == 2 && holds_count(b, {later[2]}) == 0,
                  "b holds what a held and nothing else");
  EXPECT_IN_CHILD(b.wallets.is_unvouched(base::ByteView(later[0]).first(22)), "a fetched entry is unvouched");
  const std::size_t second = fetch();
  EXPECT_IN_CHILD(second == 0, "a second fetch recorded %zu", second);
  return child_failures() == 0 ? 0 : 1;
}

TEST(RegistryScale, EntriesAJudgementMissedAreFetchedFromALinkedPeer) {
  EXPECT_EQ(run_in_namespace(missed_entries_are_fetched_from_a_peer), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing

namespace tarnwickfell::rpc::testing {
namespace {

// A poisoned node compares like with like: b holds 256 made-up entries a
// pushed nowhere (unvouched, in cells of their own) and 8 that a serves but
// b holds unvouched. Its syncs with a never fetch the made-up ones, fetch the
// 8 once, and then move the 8 KiB digests alone.
int a_poisoned_node_fetches_nothing_twice() {
  const auto& ka = verify::testing::shared_key(4);
  const auto& kb = verify::testing::shared_key(5);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  Node b(kMinerIp, kb, store::NodeMode::Starting);
  const auto ready = linked_to(b, kServerIp);
  if (!ready) return 1;
  const peers::PeerLink& link = *ready;
  const auto made_up = test::made_registry_entries(256, 51);
  const auto both = test::made_registry_entries(8, 52);
  record_all(*a, both);
  peers::SyncIntake elsewhere{"203.0.113.9", true, 0, 0, 0};
  for (const auto* set : {&made_up, &both})
    for (const auto& e : *set)
      (void)b.wallets.record_synced_entry(base::ByteView(e).first(22), base::ByteView(e).subspan(22), elsewhere);
  EXPECT_IN_CHILD(b.wallets.is_unvouched(base::ByteView(both[0]).first(22)), "b holds a's entries unvouched");
  auto sync = [&] {
    peers::SyncIntake moved;
    auto done = asio::co_spawn(b.server.io(),
                               peers::wallet_registry_sync("test", link, b.wallets, b.server.pool(), {}, {},
                                                           peers::RegistryScope::whole(), &moved),
                               asio::use_future)
                    .get();
    EXPECT_IN_CHILD(done.has_value(), "the sync completed: %s", done ? "" : done.error().c_str());
    return moved;
  };
  const auto first = sync();
  EXPECT_IN_CHILD(first.replies <= 1 + 2 * both.size(),
                  "the first sync took %zu replies (%zu bytes): the digests, and a cell list and a page for each "
                  "of the 8 at most",
                  first.replies, first.bytes);
  const auto second = sync();
  EXPECT_IN_CHILD(second.replies == 1 && second.bytes == peers::kRegistryDigestsSize,
                  "the second sync moved %zu bytes in %zu replies", second.bytes, second.replies);
  return child_failures() == 0 ? 0 : 1;
}

TEST(RegistryScale, APoisonedNodeFetchesNothingTwiceFromTheSamePeer) {
  EXPECT_EQ(run_in_namespace(a_poisoned_node_fetches_nothing_twice), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
