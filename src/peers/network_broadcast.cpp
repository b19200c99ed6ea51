// Self-announcement, network-map import and monitor actions over a peer link.
#include "peers/network_broadcast.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"
#include "chain/wallet_registry.hpp"
#include "peers/membership.hpp"
#include "peers/peer_exchange.hpp"

namespace tarnwickfell::peers {
namespace {

// Announces this node to a peer, merges the peer's member list and monitor events into the local
// map, and records and relays membership and monitor changes. Requests go out through exchange on
// the calling coroutine, while list walking, table changes and snapshots run on node.pool through
// run_blocking. The bulk import and the single-record fetch share walk_member_list, so both refuse
// the same list contents. Members are imported before monitor events, because an event that names
// a member the map lacks is refused. Relays go out only after a change was stored.
constexpr std::string_view kBroadcastTarget = "tarnwickfell::startup::network_broadcast";
constexpr std::string_view kAddNodeTarget = "tarnwickfell::rpc::commands::add_network_node";

using Outcome = std::expected<void, std::string>;

// Each signed record of a member list (command 30's reply) in turn; a
// malformed list ends the walk with its text (the records before it were
// visited). Records whose address does not format are passed over.
template <class Visit>
Outcome walk_member_list(base::ByteView list, Visit&& visit) {
  // The view is cut from the front one fixed-size record at a time, so whatever is left after the
  // loop is shorter than a record. A list of 1600 bytes yields two 751-byte records, which are
  // both visited, and then the error for the 98 bytes left over.
  base::ByteView rest(list);
  while (rest.size() > kNodeRecordSize - 1) {
    const base::ByteView chunk = rest.subspan(0, kNodeRecordSize);
    rest = rest.subspan(kNodeRecordSize);
    // The two bytes at offset 749 count 22-byte entries that would follow the record. The fixed
    // stride has no room for them, so a nonzero count has to end the walk before the next slice is
    // read out of step.
    if (base::load_le<std::uint16_t>(chunk.data() + 749) != 0)
      return std::unexpected(std::string("network membership response contained unsigned monitor state"));
    std::size_t used = 0;
    auto d = decode_node_record(chunk, used);
    if (!d || d->address.empty()) continue;
    // The membership message covers address, IP, port, sponsor and join time only, so deletion
    // fields arriving here have no signature behind them. encode_node_record writes them as zero
    // in its wire form, which passes this check.
    if (d->record.deleted_at != 0 || d->record.deleted_block != 0)
      return std::unexpected(std::string("network membership response contained unsigned deletion state"));
    // The record's mined byte is not handed on, so an importer never takes a peer's word for that
    // count.
    visit(MemberRecordIn{d->address, d->record.ip, d->record.port, d->record.sponsor, d->record.joined_at,
                         d->record.signature});
  }
  if (!rest.empty()) return std::unexpected(std::string("network mapping response had trailing partial bytes"));
  return {};
}

}  // namespace

// Lays out 22 address bytes, 16 IP bytes, 2 port bytes, 22 zeros, 8 time bytes, 666 zeros and a
// 2-byte zero, 738 in all. Unlike a stored node record it has no mined byte after the port, so the
// two layouts are not interchangeable.
std::optional<base::Bytes> self_announcement_body(std::string_view own_address, std::string_view ip,
                                                  std::uint16_t port, std::uint64_t now_ms) {
  auto address = chain::parse_short_address(own_address);
  base::Bytes ip16 = chain::ip_to_binary16(ip);
  if (!address || ip16.size() != 16) return std::nullopt;
  base::Bytes out;
  out.reserve(738);
  base::ByteWriter w(out);
  w.put_bytes(base::ByteView(address->data(), address->size()));
  w.put_bytes(ip16);
  w.put_le<std::uint16_t>(port);
  // The zero runs have the widths of a node record's sponsor and signature: an announcement names
  // no sponsor and carries no signature.
  w.put_bytes(base::Bytes(22, 0));
  w.put_le<std::uint64_t>(now_ms);
  w.put_bytes(base::Bytes(666, 0));
  w.put_le<std::uint16_t>(0);
  return out;
}

asio::awaitable<AddNodeOutcome> record_membership(PeerNode& node, IpScorer* scorer, MemberRecordIn in,
                                                  MembershipSource from) {
  // Copied first because `in` is moved away inside the pool task, while the warning below still
  // needs the address.
  const std::string address = in.address;
  AddNodeOutcome outcome = co_await protocol::run_blocking(*node.pool, [&] {
    // The lambdas capture this coroutine's locals by reference. That holds because the coroutine
    // stays suspended, with its frame alive, until the pool task has finished.
    MembershipNode m{*node.map,
                     *node.trees,
                     node.own_address(),
                     [&](std::string_view digest) { return chain::sign_with_wallet_key(digest, node.wallet->private_key); },
                     node.now_ms(),
                     node.started_ms,
                     node.height ? node.height() : 0,
                     [&] {
                       if (scorer)
                         scorer->score_ip(from.origin, "miner", IpPenaltyReason::BadMinerIpUpdate,
                                          static_cast<std::uint32_t>(system_now_ms() / 1000));
                     }};
    auto out = add_network_node(std::move(in), from.origin, from.peer_ip, m);
    // Saved on the pool right after the map changed, hence before any relay is queued.
    if (out.changed) node.save_snapshot("node add");
    return out;
  });
  // Stopping here for an unchanged map also keeps a record from circulating without end: a node
  // that already holds it does not relay it again.
  if (!outcome.changed) co_return outcome;
  if (!outcome.relay) {
    base::log_warn(kAddNodeTarget, "[network_map] skipping broadcast for invalid short node address {}", address);
  } else if (node.registry->size() == 0) {
    base::log_warn(kAddNodeTarget, "No active connections found.");
  } else {
    // Queued and forgotten, as every relay.
    broadcast_frame(*node.registry, *node.channels, acknowledged_targets_except(*node.registry, from.skip_host),
                    static_cast<std::uint8_t>(protocol::CommandCode::add_network_node), *outcome.relay);
  }
  // Reached after any change, even when nothing could be relayed, and placed after the relay so
  // that the membership is queued ahead of what the announcement triggers.
  if (from.announcer) node.registry->member_announced(from.announcer);
  co_return outcome;
}

// Port and address are checked before anything is sent. Only the exact reply text "Success" counts
// as acceptance; other text is returned inside the error. The map import starts only after that
// acceptance.
asio::awaitable<Outcome> network_broadcast(PeerNode& node, const PeerLink& link, bool import, ImportLimits limits) {
  if (node.port == 0) co_return std::unexpected(std::string("local node port was invalid"));
  auto body = self_announcement_body(node.own_address(), node.public_ip, node.port, node.now_ms());
  if (!body) co_return std::unexpected(std::string("local node address was invalid"));
  auto reply =
      co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::add_network_node), *body, limits.reply);
  if (reply.wait == ReplyWait::timed_out)
    co_return std::unexpected(std::string("timed out waiting for network self-announcement response"));
  if (reply.wait == ReplyWait::closed)
    co_return std::unexpected(std::string("network self-announcement response channel closed"));
  const std::string text = base::utf8_lossy(base::as_chars(reply.payload));
  if (text != "Success") co_return std::unexpected("network self-announcement was rejected: " + text);
  if (import) co_return co_await import_network_map(node, link, std::nullopt, limits);
  co_return Outcome{};
}

// Runs two exchanges in order, members and then monitor state. With a filter, only the record of
// that address and the events monitoring it are taken; the rest of both replies is still checked
// for its form.
asio::awaitable<Outcome> import_network_map(PeerNode& node, const PeerLink& link, std::optional<std::string> filter,
                                            ImportLimits limits) {
  auto members = co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::request_valid_nodes), {},
                                   limits.reply);
  if (members.wait == ReplyWait::timed_out)
    co_return std::unexpected(std::string("timed out waiting for network mapping response"));
  if (members.wait == ReplyWait::closed)
    co_return std::unexpected(std::string("network mapping response channel closed"));
  // Records are checked and stored one at a time off the I/O threads.
  auto walked = co_await protocol::run_blocking(*node.pool, [&]() -> Outcome {
    return walk_member_list(members.payload, [&](const MemberRecordIn& in) {
      if (filter && in.address != *filter) return;
      // A refused record is logged and the walk goes on, so one bad entry does not cost the
      // others.
      auto imported = import_member_record(in, *node.map, *node.trees);
      if (!imported) {
        base::log_warn(kBroadcastTarget, "[network_map] skipped imported node record {}: {}", in.address,
                       imported.error());
        return;
      }
      // The returned text doubles as the snapshot's reason, and an empty one means there is
      // nothing to save.
      if (!imported->empty()) node.save_snapshot(*imported);
    });
  });
  // A malformed member list ends the import before the monitor state is asked for, but members
  // stored by then stay in the map.
  if (!walked) co_return walked;
  auto state = co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::network_monitor_state), {},
                                 limits.reply);
  if (state.wait == ReplyWait::timed_out) co_return std::unexpected(std::string("timed out waiting for signed monitor state"));
  if (state.wait == ReplyWait::closed)
    co_return std::unexpected(std::string("signed monitor state response channel closed"));
  // Checked before the loop so that each slice of kMonitorRecordSize bytes lies inside the
  // payload. An empty payload passes and simply applies nothing.
  if (state.payload.size() % kMonitorRecordSize != 0)
    co_return std::unexpected(std::string("signed monitor state response had trailing partial bytes"));
  co_await protocol::run_blocking(*node.pool, [&] {
    bool changed = false;
    MonitorContext ctx = node.monitor_context();
    for (std::size_t at = 0; at < state.payload.size(); at += kMonitorRecordSize) {
      auto r = decode_monitor_record(base::ByteView(state.payload).subspan(at, kMonitorRecordSize));
      if (!r) {
        base::log_warn(kBroadcastTarget, "[network_map] skipped malformed signed monitor event");
        continue;
      }
      if (filter && r->monitored != *filter) continue;
      auto applied = apply_monitor_action(*r, ctx);
      if (!applied) {
        base::log_warn(kBroadcastTarget, "[network_map] skipped signed monitor event: {}", applied.error());
        continue;
      }
      // Only a true result marks a change; an event that was accepted but altered nothing leaves
      // the flag as it was. One snapshot after the loop then covers the whole batch.
      changed = changed || *applied;
    }
    if (changed) node.save_snapshot("signed monitor state import");
    return 0;
  });
  co_return Outcome{};
}

namespace {
// The 22 bytes of a short address text; empty for a text that is none.
base::Bytes short_address_bytes(std::string_view address) {
  auto bytes = chain::parse_short_address(address);
  return bytes ? base::Bytes(bytes->begin(), bytes->end()) : base::Bytes{};
}
}  // namespace

asio::awaitable<bool> take_member_entry(PeerNode& node, const PeerLink& link, std::string address) {
  const base::Bytes key = short_address_bytes(address);
  if (key.empty() || !node.wallets || !node.pool) co_return false;
  // Reads the map anew at each call. It is asked once before any network work and again before
  // vouching, since the membership can end while the coroutine is suspended.
  auto member = [&] {
    auto record = node.map->record(address);
    return record && record->active();
  };
  if (!member()) co_return false;
  const bool held = co_await protocol::run_blocking(*node.pool, [&] { return node.wallets->holds_own_key(key); });
  // Named before the co_await: g++ 12 destroys a temporary argument twice there.
  std::vector<base::Bytes> wanted{key};
  // The peer is asked only when the key is not held. An entry that is held but unvouched skips the
  // fetch and goes straight to vouching.
  if (!held && co_await fetch_registry_entries(link, *node.wallets, *node.pool, std::move(wanted)) == 0)
    co_return false;
  co_return co_await protocol::run_blocking(*node.pool, [&] {
    if (!member()) return false;
    auto vouched = node.wallets->vouch_for(key);
    if (vouched && *vouched)
      base::log_info(kBroadcastTarget, "[wallet_registry] entry of member {} vouched for by its membership: peer={}",
                     address, link.peer);
    // A false value from vouch_for is not a failure in itself; the registry is asked again, so an
    // entry vouched for earlier also yields true.
    return vouched.has_value() && !node.wallets->is_unvouched(key);
  });
}

// Keeps a reference to the node, which must therefore outlive this object. An empty mined_on_chain
// is allowed and makes fetch store a count of 0.
MemberRecordFetch::MemberRecordFetch(PeerNode& node, ChainMinedCount mined_on_chain, std::chrono::milliseconds spacing,
                                     ImportLimits limits)
    : node_(node), mined_on_chain_(std::move(mined_on_chain)), spacing_(spacing), limits_(limits) {}

// A record that exists but is deleted still counts as held, so it is not fetched again.
bool MemberRecordFetch::lacks(std::string_view address) const { return !node_.map->record(address).has_value(); }

bool MemberRecordFetch::claim_ask(const std::string& peer) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard g(asked_m_);
  // Asks older than the spacing bind nothing: the table holds at most the
  // peers asked within it.
  std::erase_if(asked_, [&](const auto& e) { return now - e.second >= spacing_; });
  // try_emplace leaves an existing time untouched, so refused asks do not extend the wait. With a
  // spacing of 10 s and an ask at 0 s, one at 9 s is refused and one at 10 s succeeds, its old
  // entry having just been erased.
  return asked_.try_emplace(peer, now).second;
}

asio::awaitable<bool> MemberRecordFetch::fetch(const PeerLink& link, std::string address) {
  if (!lacks(address)) co_return true;
  // The claim is spent before the exchange, so a peer that times out or lacks the record is not
  // asked again within the spacing either. False here means only that no ask was made.
  if (!claim_ask(link.peer)) co_return false;
  auto members = co_await exchange(link, static_cast<std::uint8_t>(protocol::CommandCode::request_valid_nodes), {},
                                   limits_.reply);
  if (members.wait != ReplyWait::payload) {
    base::log_warn(kBroadcastTarget, "[network_map] member record {} not fetched: peer={} gave no member list",
                   address, link.peer);
    co_return false;
  }
  std::optional<MemberRecordIn> found;
  auto walked = co_await protocol::run_blocking(*node_.pool, [&] {
    return walk_member_list(members.payload, [&](const MemberRecordIn& in) {
      // The first match wins, and it is copied out because the walk goes on to the end of the
      // list. A malformed tail after the match does not discard it.
      if (!found && in.address == address) found = in;
    });
  });
  if (!found) {
    base::log_warn(kBroadcastTarget, "[network_map] member record {} not fetched: peer={} does not list it{}", address,
                   link.peer, walked ? "" : ": " + walked.error());
    co_return false;
  }
  // The sponsor's key proves the record: a sponsor this node has not heard
  // of is asked of the same peer, as a block's miner is.
  if (auto sponsor = chain::parse_short_address(found->sponsor)) {
    std::vector<base::Bytes> wanted{base::Bytes(sponsor->begin(), sponsor->end())};
    // The count fetched is ignored on purpose: the sponsor's key may be held already, and
    // import_member_record decides whether the record stands.
    if (node_.wallets) (void)co_await fetch_registry_entries(link, *node_.wallets, *node_.pool, std::move(wanted));
  }
  auto imported = co_await protocol::run_blocking(*node_.pool, [&]() -> std::expected<std::string, std::string> {
    auto r = import_member_record(*found, *node_.map, *node_.trees);
    if (!r || r->empty()) return r;
    // The chain is counted before the table lock is taken, so the lock is held only for the
    // assignment. The snapshot follows it and so includes the count.
    const std::uint8_t mined = mined_on_chain_ ? mined_on_chain_(address) : 0;
    node_.map->with_lock([&](NetworkMap::Table& t) {
      if (auto it = t.find(address); it != t.end()) it->second.mined = mined;
      return 0;
    });
    node_.save_snapshot(*r);
    return r;
  });
  if (!imported) {
    base::log_warn(kBroadcastTarget, "[network_map] member record {} from peer={} proves nothing: {}", address,
                   link.peer, imported.error());
    co_return false;
  }
  base::log_info(kBroadcastTarget, "[network_map] fetched member record {} a block needed: peer={}", address, link.peer);
  // Asks the map itself, so an import that changed nothing still reports true if the record is
  // there by now.
  co_return !lacks(address);
}

asio::awaitable<MonitorUpdate> update_network_monitor(PeerNode& node, MonitorRecord record, std::uint8_t expected_kind,
                                                      std::string origin) {
  if (record.kind != expected_kind) co_return MonitorUpdate{"Error: Invalid monitor action"};
  bool unchecked = false;
  bool unseen = false;
  auto applied = co_await protocol::run_blocking(*node.pool, [&]() -> std::expected<bool, std::string> {
    MonitorContext ctx = node.monitor_context();
    // Only an action with no origin and this node as monitor is stamped and signed here. Records
    // from elsewhere keep their time, block and signature, since altering a signed field would
    // break the signature.
    if (origin.empty() && record.monitor == node.own_address()) {
      // An unchanged relation is not stamped and signed again: every new
      // record travels over every link of the network.
      if (own_monitor_action_current(ctx, record.monitored, record.ip, record.kind)) return false;
      record.time = node.now_ms();
      const std::uint32_t h = node.height ? node.height() : 0;
      // The action is stamped for the block after the current height, 41 giving 42; the largest
      // 32-bit height stays as it is instead of wrapping to 0.
      record.block = h == 0xFFFFFFFFu ? h : h + 1;
      // Signing comes last because time and block are part of what is signed.
      record.signature = sign_monitor_action(record.kind, record.monitored, record.monitor, record.ip, record.time,
                                             record.block, node.wallet->private_key);
    }
    auto r = apply_monitor_action(record, ctx);
    if (r && *r) node.save_snapshot("monitor update");
    if (!r) {
      auto key = chain::get_registered_wallet(ctx.registry, record.monitor);
      // True only when the lookup itself worked and found no key. A failed lookup leaves it false,
      // so it is not taken for a missing key.
      unchecked = key && !*key;
      unseen = r.error() == kMonitoredNotFound || r.error() == kMonitorNotActive;
    }
    return r;
  });
  if (!applied) co_return MonitorUpdate{"Error: " + applied.error(), false, unchecked, unseen};
  // Stale or repeated records answer "Success" with `changed` false and are not relayed, which
  // ends their spread through the network.
  if (!*applied) co_return MonitorUpdate{"Success"};
  // The record is encoded after the pool task, so a locally made action goes out with the stamp
  // and signature set there.
  if (auto body = encode_monitor_record(record)) {
    const std::uint8_t command = static_cast<std::uint8_t>(record.kind == kMonitorAdd ? 50 : 51);
    // Queued and forgotten: a peer that does not read never holds the sender's loop.
    broadcast_frame(*node.registry, *node.channels, relay_targets_except(*node.registry, origin), command, *body);
  }
  co_return MonitorUpdate{"Success", true};
}

}  // namespace tarnwickfell::peers
