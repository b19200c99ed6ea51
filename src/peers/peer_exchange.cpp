// Request and reply over a peer's stream, and relays of one frame to many peers.
#include "peers/peer_exchange.hpp"

#include "chain/ip_form.hpp"

namespace tarnwickfell::peers {

asio::awaitable<PeerReply> exchange(const PeerLink& link, std::uint8_t command, base::ByteView args,
                                    std::chrono::milliseconds limit) {
  auto reg = link.channels->register_response_channel(link.stream, link.peer, command);
  const auto frame = protocol::encode_request_frame(command, reg.id, args);
  (void)co_await write_to_peer_stream(*link.registry, link.stream, frame, link.peer);
  auto payload = co_await reg.receiver->receive(limit);
  if (payload) co_return PeerReply{ReplyWait::payload, std::move(*payload)};
  link.channels->retire_response_channel({link.stream ? link.stream->id() : 0, reg.id});
  co_return PeerReply{reg.receiver->closed() ? ReplyWait::closed : ReplyWait::timed_out, {}};
}

namespace {
std::string entry_peer_text(const ConnectionEntry& e) {
  const std::string ip = chain::ip_from_binary16(e.ip);
  const bool v6 = ip.find(':') != std::string::npos;
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(e.port);
}
}  // namespace

namespace {

std::vector<RelayTarget> miner_targets_except(const ConnectionRegistry& registry, std::string_view skip_host,
                                              bool acknowledged_only) {
  std::vector<RelayTarget> out;
  for (auto& e : registry.entries()) {
    // A tool's connection carries its own requests and their replies: a
    // relayed frame on it would stand where the tool awaits its answer.
    if (!e.stream || e.role != "miner") continue;
    if (acknowledged_only && !e.setup_acknowledged()) continue;
    if (!skip_host.empty() && chain::ip_from_binary16(e.ip) == skip_host) continue;
    out.push_back(RelayTarget{entry_peer_text(e), e.stream});
  }
  return out;
}

}  // namespace

std::vector<RelayTarget> relay_targets_except(const ConnectionRegistry& registry, std::string_view skip_host) {
  return miner_targets_except(registry, skip_host, false);
}

std::vector<RelayTarget> acknowledged_targets_except(const ConnectionRegistry& registry, std::string_view skip_host) {
  return miner_targets_except(registry, skip_host, true);
}

void broadcast_frame(ConnectionRegistry& registry, ResponseChannelTable& channels, std::vector<RelayTarget> targets,
                     std::uint8_t command, base::ByteView args) {
  for (auto& target : targets) {
    // A transient id: the peer's answer, if any, lands in a channel nobody reads.
    auto reg = channels.register_response_channel(target.stream, target.peer, command);
    (void)relay_to_peer_stream(registry, target.stream, protocol::encode_request_frame(command, reg.id, args),
                               std::move(target.peer));
  }
}

void RegistryMinerRelay::broadcast_transaction(base::ByteView transaction) {
  std::vector<RelayTarget> targets;
  for (auto& e : registry_.entries()) {
    if (e.role != "miner" || !e.stream || !e.wallet_registry_synced || !e.network_announced) continue;
    const std::string ip = chain::ip_from_binary16(e.ip);
    targets.push_back(RelayTarget{ip + ":" + std::to_string(e.port), e.stream});
  }
  broadcast_frame(registry_, channels_, std::move(targets), static_cast<std::uint8_t>(protocol::CommandCode::tx_submit),
                  transaction);
}

}  // namespace tarnwickfell::peers
