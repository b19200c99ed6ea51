// The network map: the node's picture of the member nodes of the network,
// with each member's signed membership, monitors, deletion and mined count.
//
// Abstraction. One table from a member's text address to its `NodeRecord`.
// A membership is signed by its sponsor over the membership message (address,
// IP text, port, sponsor, joined time); the record keeps the signed fields
// and the signature together, so a stored record always verifies.
//
// Layout. The node-record byte form (751 + 22 N bytes; the recovery file and
// the member list of command 30), integers little-endian:
//   0 address[22] | 22 ip[16] | 38 port u16 | 40 mined u8 | 41 sponsor[22]
//   (zeros: none) | 63 joined_at u64 | 71 signature[666] | 737 deleted_at u64
//   | 745 deleted_block u32 | 749 N u16 | 751 N monitor addresses[22].
// The node writes N = 0.
//
// Contract.
// - One std::mutex guards the table; every operation takes it for its own
//   work only and never calls out (no waits, no other lock) while holding it.
//   The monitor table (monitors.hpp) has its own lock; the two are never
//   held together. Readers get copies.
// - mined never exceeds 250; deleted_at and deleted_block are both 0 (active)
//   or both set by the deletion cascade.
#pragma once
#include <asio/ip/address.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "peers/save_state.hpp"
#include "verify/network_map_view.hpp"

namespace tarnwickfell::peers {

struct NodeRecord {
  std::string ip;
  std::string sponsor;
  std::string signature;  // 1,332 lowercase hex digits
  std::vector<std::string> monitors;
  std::uint64_t joined_at = 0;
  std::uint64_t deleted_at = 0;
  std::uint32_t deleted_block = 0;
  std::uint16_t port = 0;
  std::uint8_t mined = 0;
  bool operator==(const NodeRecord&) const = default;
  bool active() const { return deleted_at == 0; }
};

struct NodeSummary {
  std::string address;
  std::string ip;
  std::uint64_t joined_at = 0;
  std::uint32_t deleted_block = 0;
  std::uint8_t mined = 0;
};

inline constexpr std::uint8_t kMaxMinedCount = 250;
inline constexpr std::size_t kNodeRecordSize = 751;
inline constexpr std::uint64_t kHourMs = 3'600'000;

// The caller's tally of mined blocks by address, for the start-up rebuild.
using MinedTally = std::unordered_map<std::string, std::uint8_t>;
void bump_mined_count(MinedTally& tally, std::string_view address);

// The voter rule: not deleted at the height, 100 mined, known for an hour.
bool node_record_is_eligible(const NodeSummary& node, std::uint64_t now_ms, std::uint32_t height);

class NetworkMap final : public verify::NetworkMapView, public SaveNetworkMap {
 public:
  // Ordered by address text: "table order" is this order everywhere.
  using Table = std::map<std::string, NodeRecord, std::less<>>;

  // Runs f(table) with the lock held; f must not wait or lock anything else.
  template <class F>
  auto with_lock(F&& f) {
    std::lock_guard g(lock_);
    return f(table_);
  }

  std::optional<NodeRecord> insert_node_record(std::string_view address, NodeRecord record);
  std::optional<NodeRecord> record(std::string_view address) const;
  void increment_mined_count(std::string_view address) override;
  // The undo of a block: one less, never below 0.
  void decrement_mined_count(std::string_view address);
  std::uint8_t mined_count_of(std::string_view address) const;
  bool node_active_at_height(std::string_view address, std::uint32_t height) const;
  std::vector<NodeSummary> list_summaries() const;
  std::optional<NodeSummary> summary_of(std::string_view address) const;
  // Every record's count set from the tally (0 when absent from it).
  void rebuild_mined_counts(const MinedTally& tally);
  std::size_t size() const;

  // The store's and verification's views.
  std::vector<store::NetworkNodeEntry> list_network_nodes() override;
  std::optional<verify::VoterRecord> eligible_voter_check(std::string_view address) const override;

 private:
  mutable std::mutex lock_;
  Table table_;
};

// The membership message a sponsor signs: address, IP text, decimal port,
// sponsor address, decimal joined time, joined with no separator (the
// network's wire form; see the note on ambiguity beside the verifier).
std::string membership_message(std::string_view address, std::string_view ip, std::uint16_t port,
                               std::string_view sponsor, std::uint64_t joined_at);

// The 751-byte form of one record (N = 0); none when the address does not
// parse or the signature is not 666 bytes of hex. `wire_form` writes
// deleted_at and deleted_block as 0 (the member list carries only what the
// sponsor signed).
std::optional<base::Bytes> encode_node_record(std::string_view address, const NodeRecord& record, bool wire_form);

struct DecodedNodeRecord {
  std::string address;
  NodeRecord record;
  std::uint16_t monitor_count = 0;
};
// One record at the start of `bytes`: none when fewer than 751 + 22 N bytes
// are there; `address` empty when the address bytes do not format. `used`
// is the record's length.
std::optional<DecodedNodeRecord> decode_node_record(base::ByteView bytes, std::size_t& used);

// IP text rules for members: a bare IP, a bracketed IPv6 address or the text
// before the first colon; public by config::public_ipv4_octets.
std::optional<asio::ip::address> parse_ip_text(std::string_view text);
bool parse_public_ipv4(std::string_view text);

}  // namespace tarnwickfell::peers
