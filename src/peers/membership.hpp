// Network membership: recording a member from a signed record (the import of
// a peer's member list) or from a request (command 28, which also sponsors a
// node announcing itself), and the member list a peer asks for (command 30).
//
// Rules kept by both paths.
// - A member's IP is a public IPv4 address; an active member keeps its IP
//   (it must be deleted first), and a new member may not take the IP of an
//   active one.
// - A stored membership is replaced whole (port, sponsor, joined time and the
//   signature over them) or not at all, so the record always verifies as the
//   network hands it on.
// - An exact copy of the stored membership changes nothing and is no
//   failure: it is answered before any rate limit is counted.
//
// Contract. Blocking (signature checks, the map lock); run off the I/O
// threads. The map lock is held from the sponsor checks to the store, never
// while signing or saving.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "peers/monitors.hpp"

namespace tarnwickfell::peers {

inline constexpr std::uint32_t kSelfAddLimit = 10'000;
inline constexpr std::size_t kSponsorHourlyLimit = 10;

struct MemberRecordIn {
  std::string address;
  std::string ip;
  std::uint16_t port = 0;
  std::string sponsor;    // empty: none
  std::uint64_t joined_at = 0;
  std::string signature;  // hex
};

// The map import of one signed record: the save operation name that applies
// ("import add", "import existing", "import deleted membership"; empty when
// nothing changed), or the error text.
std::expected<std::string, std::string> import_member_record(const MemberRecordIn& in, NetworkMap& map,
                                                             const chain::ChainStateTrees& registry);

// What command 28 needs of the node.
struct MembershipNode {
  NetworkMap& map;
  const chain::ChainStateTrees& registry;
  std::string own_address;
  std::function<std::string(std::string_view message)> sign;  // signs the digest hex with the node's wallet
  std::uint64_t now_ms = 0;
  std::uint64_t node_started_ms = 0;
  std::uint32_t height = 0;
  // Charges the origin for an announcement of itself that claims an active
  // member's IP; a signed (relayed) record's refusal charges no one.
  std::function<void()> charge_ip_claim;
};

struct AddNodeOutcome {
  std::string reply;                    // "Success" or "Error: ..."
  std::optional<base::Bytes> relay;     // the frame body after the request id, when changed
  bool changed = false;                 // the map was changed (save it)
};

// Command 28 after its fields were read: `origin` is the connection's remote
// IP, `peer_ip` the host part of its peer text.
AddNodeOutcome add_network_node(MemberRecordIn in, std::string_view origin, std::string_view peer_ip,
                                MembershipNode& node);

// The 738 bytes after the request id of a command-28 frame for a record.
std::optional<base::Bytes> membership_frame_body(std::string_view address, const NodeRecord& record);

// Command 30: every record's 751-byte wire form, deleted ones included.
base::Bytes request_valid_nodes(NetworkMap& map);

}  // namespace tarnwickfell::peers
