// Argument reading and handling of the membership, monitor and wallet
// registry commands, with the relays they start.
#include "rpc/network_commands.hpp"

#include "base/log.hpp"
#include "chain/address.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"
#include "peers/membership.hpp"
#include "peers/network_broadcast.hpp"
#include "peers/peer_exchange.hpp"
#include "rpc/server.hpp"
#include "store/vanity_mapping.hpp"

namespace tarnwickfell::rpc {
namespace {

constexpr std::string_view kAddNodeTarget = "tarnwickfell::rpc::commands::add_network_node";
constexpr std::string_view kMonitorTarget = "tarnwickfell::rpc::commands::network_monitor_update";
constexpr std::string_view kNotReadyMemberText = "Error: Node memberships are taken from ready members only";

using protocol::CommandCode;

#define TW_READ(var, expr)                                  \
  auto var = co_await (expr);                               \
  if (!var) co_return std::unexpected(std::move(var.error()))

base::Bytes text_bytes(std::string_view t) { return base::Bytes(t.begin(), t.end()); }

bool all_zero(base::ByteView b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// Queues a relay of one frame to every peer but `skip_host`; never waits.
void start_relay(RpcContext& ctx, std::string skip_host, std::uint8_t command, base::Bytes args) {
  auto targets = peers::relay_targets_except(*ctx.registry, skip_host);
  peers::broadcast_frame(*ctx.registry, *ctx.channels, std::move(targets), command, args);
}

// Takes the entry of member `address` from the sending peer in a task of
// its own (the reply comes in on this very connection, whose reader is
// the caller), unless a fetch of it is running already.
void take_member_entry_from(RpcContext& ctx, const protocol::SharedStream& stream, std::string_view peer,
                            std::string address) {
  if (!ctx.network || address.empty() || !ctx.member_entry_fetches.claim(address, kMemberEntryFetches)) return;
  peers::PeerNode& node = *ctx.network;
  peers::spawn_task(node, [&ctx, &node, link = node.link(std::string(peer), stream),
                           address = std::move(address)]() -> asio::awaitable<void> {
    (void)co_await peers::take_member_entry(node, link, address);
    ctx.member_entry_fetches.release(address);
  });
}

// The address of the hello key of a miner peer's connection; empty for a
// tool and a connection without a miner entry.
std::string miner_wallet_of(const peers::ConnectionRegistry& registry, std::string_view peer, bool is_client) {
  if (is_client) return {};
  auto hp = peers::split_host_port(peer);
  if (!hp) return {};
  auto entry = registry.miner_entry_for_ip(chain::ip_to_binary16(hp->host));
  return entry ? entry->wallet_address : std::string();
}

asio::awaitable<protocol::ReadResult<peers::MonitorRecord>> read_monitor_record(protocol::PeerStream& stream) {
  peers::MonitorRecord r;
  TW_READ(kind, protocol::read_u8(stream));
  TW_READ(monitored, protocol::read_bytes(stream, 22));
  auto monitored_text = chain::format_short_address(*monitored);
  if (!monitored_text) co_return std::unexpected(std::string("error: Invalid monitored short address bytes"));
  TW_READ(monitor, protocol::read_bytes(stream, 22));
  auto monitor_text = chain::format_short_address(*monitor);
  if (!monitor_text) co_return std::unexpected(std::string("error: Invalid monitoring short address bytes"));
  TW_READ(ip, protocol::read_ip(stream));
  TW_READ(time, protocol::read_u64(stream));
  TW_READ(block, protocol::read_u32(stream));
  TW_READ(sig, protocol::read_signature(stream));
  r.kind = *kind;
  r.monitored = *monitored_text;
  r.monitor = *monitor_text;
  r.ip = *ip;
  r.time = *time;
  r.block = *block;
  r.signature = *sig;
  co_return r;
}

}  // namespace

bool is_network_command(std::uint8_t c) {
  return c == 28 || c == 30 || (c >= 38 && c <= 40) || c == 43 || c == 45 || c == 50 || c == 51 || c == 54 ||
         (c >= 58 && c <= 60);
}

asio::awaitable<protocol::ReadResult<NetworkCommandAnswer>> network_command(RpcContext& ctx,
                                                                            const protocol::SharedStream& stream,
                                                                            std::string_view peer, bool is_client,
                                                                            std::uint8_t command,
                                                                            const BlockingRunner& run) {
  TW_READ(id, protocol::read_request_id(*stream));
  NetworkCommandAnswer answer{*id, {}, {}, false, false};
  peers::PeerNode& node = *ctx.network;
  switch (static_cast<CommandCode>(command)) {
    case CommandCode::wallet_register: {
      TW_READ(address, protocol::read_short_address_bytes(*stream));
      TW_READ(key, protocol::read_public_key(*stream));
      TW_READ(sig, protocol::read_signature(*stream));
      peers::RegistrationVerdict verdict;
      const auto host = peers::split_host_port(peer);
      const peers::RegistrationSource source{host ? host->host : std::string(peer), is_client};
      answer.payload = co_await run([&] {
        verdict = peers::wallet_register(*node.wallets, *address, *key, *sig, source);
        return text_bytes(verdict.accepted ? "1" : verdict.refusal.empty() ? "0" : verdict.refusal);
      });
      if (const std::string wallet = miner_wallet_of(*ctx.registry, peer, is_client); !wallet.empty()) {
        // A peer enrolls its own wallet; every other registration it sends is a relay.
        if (chain::format_short_address(*address).value_or("") == wallet)
          answer.verdict = RelayVerdict::own;
        else
          // A relay past its sender's hourly count is left, not held against the relayer.
          answer.verdict = verdict.recorded                         ? RelayVerdict::taken
                           : verdict.accepted || verdict.over_bound ? RelayVerdict::held
                                                                    : RelayVerdict::refused;
      }
      if (verdict.recorded) {
        base::Bytes args = *address;
        args.insert(args.end(), key->begin(), key->end());
        auto raw = base::hex_decode(*sig);
        if (raw && raw->size() == 666) {
          args.insert(args.end(), raw->begin(), raw->end());
          start_relay(ctx, host ? host->host : std::string(), command, std::move(args));
        }
      }
      break;
    }
    case CommandCode::wallet_registry_sync: {
      // Streamed as the connection's writer takes it: the whole registry is never held.
      std::size_t entries = 0;
      (void)co_await run([&] {
        entries = node.wallets->whole_sync_entries();
        return base::Bytes{};
      });
      answer.streamed = peers::registry_reply_source(*node.wallets, *node.pool, entries);
      break;
    }
    case CommandCode::wallet_registry_digests:
      answer.payload = co_await run([&] {
        auto digests = node.wallets->registry_digests();
        // Unreadable: an answer the asker takes for an older node's, so it asks for command 39.
        return digests ? peers::encode_registry_digests(*digests) : base::Bytes{};
      });
      break;
    case CommandCode::wallet_registry_cells: {
      TW_READ(bucket, protocol::read_u16(*stream));
      // A bucket out of range gets no digests, which the asker refuses.
      if (*bucket < peers::kRegistryBuckets)
        answer.payload = co_await run([&] {
          auto cells = node.wallets->cell_digests(*bucket);
          return cells ? peers::encode_cell_digests(*cells) : base::Bytes{};
        });
      break;
    }
    case CommandCode::wallet_registry_page: {
      TW_READ(args, protocol::read_bytes(*stream, peers::kRegistryPageArgsSize));
      const auto request = peers::decode_page_request(*args);
      // A request out of range gets no page, which the asker refuses.
      if (request) answer.payload = co_await run([&] { return node.wallets->registry_page(*request); });
      break;
    }
    case CommandCode::wallet_vanity_lookup: {
      TW_READ(address, protocol::read_short_address(*stream));
      answer.payload = co_await run([&] {
        auto v = store::vanity_of_address(node.wallets->store(), *address);
        if (!v) return text_bytes("error: Failed to lookup vanity address: " + v.error());
        return *v ? text_bytes(**v) : base::Bytes{};
      });
      break;
    }
    case CommandCode::wallet_registration_status: {
      TW_READ(address, protocol::read_short_address_bytes(*stream));
      answer.payload = co_await run([&] {
        auto r = chain::is_registered_wallet(*node.trees, *address);
        if (!r) return text_bytes("error: Failed to lookup wallet registration status: " + r.error());
        return text_bytes(*r ? "1" : "0");
      });
      break;
    }
    case CommandCode::wallet_vanity_owner_lookup: {
      TW_READ(bytes, protocol::read_bytes(*stream, 22));
      auto vanity = chain::format_vanity_address(*bytes);
      if (!vanity) {
        answer.payload = text_bytes("error: Invalid vanity address bytes");
        answer.continue_now = true;
        break;
      }
      answer.payload = co_await run([&] {
        auto owner = chain::lookup_vanity_owner(*node.trees, *vanity);
        if (!owner) return text_bytes("error: Failed to lookup vanity owner address: " + owner.error());
        return *owner ? text_bytes(**owner) : base::Bytes{};
      });
      break;
    }
    case CommandCode::request_valid_nodes:
      answer.payload = co_await run([&] { return peers::request_valid_nodes(*node.map); });
      break;
    case CommandCode::network_monitor_state:
      answer.payload = co_await run([&] { return peers::encode_monitor_records(*node.monitors); });
      break;
    case CommandCode::network_monitor_add:
    case CommandCode::network_monitor_remove: {
      TW_READ(record, read_monitor_record(*stream));
      auto origin = protocol::read_peer_ip(*stream);
      if (!origin) co_return std::unexpected(std::move(origin.error()));
      if (is_client) {
        answer.payload = text_bytes("Error: monitor updates are miner-peer only");
        break;
      }
      const std::uint8_t expected = command == 50 ? peers::kMonitorAdd : peers::kMonitorRemove;
      // Every peer relays each new record once, so an honest neighbour sends
      // copies of what this node already holds: a copy costs nothing. News is
      // charged to the member that signed it, under the address the map
      // holds for it, wherever it came in: a relayer never pays for another
      // member's records, and a member's records count once on each node.
      // A refused record is the sender's, unless this node holds no key for
      // its signer (a member whose entry the relayer has and this node not
      // yet): such a record is free. An older one than held is free.
      if (record->kind == expected && peers::monitor_record_held(*node.monitors, *record)) {
        answer.verdict = RelayVerdict::held;
        answer.payload = text_bytes("Success");
        break;
      }
      const auto update = co_await peers::update_network_monitor(node, *record, expected, *origin);
      answer.payload = text_bytes(update.reply);
      if (!update.changed) {
        // A record older than the one held changes nothing, as a copy does:
        // over two paths a relayer's copy can come in after a newer record.
        // A record refused only for what this node's map lacks is free to a
        // relayer, not to the member that signed it and sent it itself.
        const bool relayed_unseen =
            update.unseen && record->monitor != miner_wallet_of(*ctx.registry, peer, is_client);
        answer.verdict = update.unchecked || relayed_unseen     ? RelayVerdict::unchecked
                         : update.reply.starts_with("Error:") ? RelayVerdict::refused
                                                              : RelayVerdict::held;
        // The relayer checked the record with a key it holds: a member's key
        // is asked of it, so that the member's next records check here.
        if (update.unchecked) take_member_entry_from(ctx, stream, peer, record->monitor);
        // A refusal counts against the relayer: the line tells which records a run's charges came from.
        if (answer.verdict == RelayVerdict::refused)
          base::log_debug(kMonitorTarget, "[network_map] relayed monitor record refused: peer={} kind={} monitor={} "
                         "monitored={}: {}",
                         peer, record->kind, record->monitor, record->monitored, update.reply);
      } else if (record->monitor == miner_wallet_of(*ctx.registry, peer, is_client)) {
        answer.verdict = RelayVerdict::own;
      } else {
        answer.verdict = RelayVerdict::taken;
        if (auto signer = node.map->record(record->monitor)) answer.originator_ip = signer->ip;
      }
      break;
    }
    case CommandCode::add_network_node: {
      TW_READ(address, protocol::read_short_address(*stream));
      TW_READ(ip, protocol::read_ip(*stream));
      TW_READ(port, protocol::read_u16(*stream));
      TW_READ(sponsor, protocol::read_bytes(*stream, 22));
      TW_READ(joined, protocol::read_u64(*stream));
      TW_READ(sig, protocol::read_signature(*stream));
      TW_READ(count, protocol::read_u16(*stream));
      if (*count != 0) co_return std::unexpected(std::string("error: Node membership updates cannot contain monitor state"));
      auto origin = protocol::read_peer_ip(*stream);
      if (!origin) co_return std::unexpected(std::move(origin.error()));
      peers::MemberRecordIn in{*address, *ip, *port, "", *joined, *sig};
      if (!all_zero(*sponsor)) in.sponsor = chain::format_short_address(*sponsor).value_or("");
      // The network map is the miners' own: a tool's connection edits none of
      // it, and an announcement without a sponsor (which this node would
      // sponsor, spending its quota) comes only from the miner whose hello
      // key owns the address. A record signed by a sponsor is a relay.
      if (is_client) {
        answer.payload = text_bytes("Error: Node memberships are taken from miner peers only");
        break;
      }
      const bool announcement = in.sponsor.empty();
      answer.verdict = announcement ? RelayVerdict::own : RelayVerdict::refused;
      if (announcement && miner_wallet_of(*ctx.registry, peer, is_client) != *address) {
        answer.payload = text_bytes("Error: Invalid unsigned node add request");
        answer.end_after = true;
        break;
      }
      const std::string peer_ip(peer.substr(0, peer.find(':')));
      // Memberships come only over a link whose set-up both ends have
      // acknowledged. An announcement of the peer itself before that is how
      // an older node joins (it announces before it acknowledges): it is
      // answered now and recorded once the link is ready, as if it came
      // then; a link that never gets ready records nothing. A relayed
      // membership over such a link is refused: it changes nothing, and it
      // counts against the sender.
      if (!ctx.registry->setup_acknowledged(stream)) {
        if (announcement &&
            ctx.registry->hold_announcement(stream, {in.address, in.ip, in.port, in.joined_at, in.signature, *origin})) {
          base::log_info(kAddNodeTarget, "[network_map] announcement of {} held until its link is ready: peer={}",
                         in.address, peer);
          answer.payload = text_bytes("Success");
          break;
        }
        // Not held: acknowledged in between, or no miner entry of this link at all.
        if (!ctx.registry->setup_acknowledged(stream)) {
          answer.payload = text_bytes(kNotReadyMemberText);
          answer.end_after = announcement;
          break;
        }
      }
      // Named before the co_await: g++ 12 destroys a temporary argument twice there.
      peers::MembershipSource from{*origin, peer_ip, *origin, announcement ? stream : nullptr};
      const auto outcome = co_await peers::record_membership(node, ctx.scorer, std::move(in), std::move(from));
      answer.payload = text_bytes(outcome.reply);
      const bool refused = outcome.reply.starts_with("Error:");
      // A relayed record refused here (a conflicting claim, an older one, a
      // sponsor not yet known) is no fault of the relayer: it stays connected.
      answer.end_after = announcement && refused;
      if (!announcement) {
        answer.verdict = refused ? RelayVerdict::refused : outcome.changed ? RelayVerdict::taken : RelayVerdict::held;
        // A member that joined through its sponsor's set-up may never send a
        // registration of its own: its entry comes with its membership, from
        // the relayer, which serves it once its own copy is vouched for.
        if (!refused) take_member_entry_from(ctx, stream, peer, *address);
      }
      break;
    }
    default: break;
  }
  co_return answer;
}

}  // namespace tarnwickfell::rpc
