// One request to a peer and its reply, and the relay of one frame to many
// peers: the two patterns every node-to-node request follows.
//
// Contract. `exchange` registers a response channel for the peer's stream,
// writes the frame (a failed write shows as the time-out or the closed
// channel) and waits at most `limit` for the one reply payload. A relay gives
// each peer its own transient request id (the peer's answer is taken and
// dropped); its frames are queued on each peer's connection and forgotten:
// it never waits, neither for a write nor for a reply, so a peer that stops
// reading delays nobody but itself (its queue's deadline closes it).
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "peers/peer_queries.hpp"
#include "submission/tx_submit.hpp"

namespace tarnwickfell::peers {

enum class ReplyWait { payload, timed_out, closed };
struct PeerReply {
  ReplyWait wait = ReplyWait::timed_out;
  base::Bytes payload;
};

asio::awaitable<PeerReply> exchange(const PeerLink& link, std::uint8_t command, base::ByteView args,
                                    std::chrono::milliseconds limit);

// One frame of a relay: the command and what follows the request id.
struct RelayTarget {
  std::string peer;
  protocol::SharedStream stream;
};

// Every registered miner connection (either direction, ready or still in
// set-up) whose peer host is not `skip_host` (empty: skip none); tool
// clients get no relay.
std::vector<RelayTarget> relay_targets_except(const ConnectionRegistry& registry, std::string_view skip_host);
// The same, only links whose set-up both ends have acknowledged: a
// membership (command 28) is taken from no other link.
std::vector<RelayTarget> acknowledged_targets_except(const ConnectionRegistry& registry, std::string_view skip_host);

void broadcast_frame(ConnectionRegistry& registry, ResponseChannelTable& channels, std::vector<RelayTarget> targets,
                     std::uint8_t command, base::ByteView args);

// The relay of a stored submission to the miners whose registry sync and
// announcement are done (tools are never relayed to). The frames are queued
// and the call returns at once: a peer that stops reading holds its own
// write deadlines, never a submission's thread (four such waits would fill
// the pool that every hello's checks also need).
class RegistryMinerRelay final : public submission::MinerRelay {
 public:
  RegistryMinerRelay(ConnectionRegistry& registry, ResponseChannelTable& channels)
      : registry_(registry), channels_(channels) {}
  void broadcast_transaction(base::ByteView transaction) override;

 private:
  ConnectionRegistry& registry_;
  ResponseChannelTable& channels_;
};

}  // namespace tarnwickfell::peers
