// The network map's table and queries, the node-record byte form and the IP
// rules a member's address must pass.
#include "peers/network_map.hpp"

#include <algorithm>

#include "chain/address.hpp"
#include "chain/ip_form.hpp"
#include "config/endpoints.hpp"

namespace tarnwickfell::peers {

// Keeps the table of network members under one lock, turns its records into bytes and back, and
// checks the form of IP texts. Readers get copies or summaries, so nothing they hold points into
// the table once the lock is released. Mined counts move one step at a time or are replaced from a
// tally, which this function fills from zero and stops at kMaxMinedCount. The encoder and decoder
// share one fixed layout and have to change together.
void bump_mined_count(MinedTally& tally, std::string_view address) {
  auto [it, added] = tally.try_emplace(std::string(address), 0);
  if (it->second < kMaxMinedCount) ++it->second;
}

// A deletion takes effect at its own block: with deleted_block 100 a node passes at height 99 and
// fails at 100, as in node_active_at_height. A join time ahead of now_ms counts as age 0; the
// unsigned subtraction would otherwise wrap to a huge age.
bool node_record_is_eligible(const NodeSummary& node, std::uint64_t now_ms, std::uint32_t height) {
  if (node.deleted_block != 0 && node.deleted_block - 1 < height) return false;
  if (node.mined < verify::kVoterMinimumMinedBlocks) return false;
  const std::uint64_t age = now_ms > node.joined_at ? now_ms - node.joined_at : 0;
  return age >= kHourMs;
}

// Replaces the whole record, mined count included, and hands back the one it displaced; nullopt
// means the address was new.
std::optional<NodeRecord> NetworkMap::insert_node_record(std::string_view address, NodeRecord record) {
  std::lock_guard g(lock_);
  auto it = table_.find(address);
  if (it == table_.end()) {
    table_.emplace(std::string(address), std::move(record));
    return std::nullopt;
  }
  return std::exchange(it->second, std::move(record));
}

std::optional<NodeRecord> NetworkMap::record(std::string_view address) const {
  std::lock_guard g(lock_);
  auto it = table_.find(address);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

void NetworkMap::increment_mined_count(std::string_view address) {
  std::lock_guard g(lock_);
  auto it = table_.find(address);
  if (it != table_.end() && it->second.mined < kMaxMinedCount) ++it->second.mined;
}

// Stops at 0, as the unsigned count would otherwise wrap to its maximum. Unknown addresses are
// ignored and no record is created for them.
void NetworkMap::decrement_mined_count(std::string_view address) {
  std::lock_guard g(lock_);
  auto it = table_.find(address);
  if (it != table_.end() && it->second.mined > 0) --it->second.mined;
}

std::uint8_t NetworkMap::mined_count_of(std::string_view address) const {
  std::lock_guard g(lock_);
  auto it = table_.find(address);
  return it == table_.end() ? 0 : it->second.mined;
}

// An unknown address is not active, and deleted_block 0 means never deleted.
bool NetworkMap::node_active_at_height(std::string_view address, std::uint32_t height) const {
  std::lock_guard g(lock_);
  auto it = table_.find(address);
  if (it == table_.end()) return false;
  return it->second.deleted_block == 0 || height < it->second.deleted_block;
}

namespace {
NodeSummary summarise(const std::string& address, const NodeRecord& r) {
  return NodeSummary{address, r.ip, r.joined_at, r.deleted_block, r.mined};
}
}  // namespace

std::vector<NodeSummary> NetworkMap::list_summaries() const {
  std::lock_guard g(lock_);
  std::vector<NodeSummary> out;
  out.reserve(table_.size());
  for (const auto& [address, r] : table_) out.push_back(summarise(address, r));
  return out;  // the table is ordered by the bytes of the address text
}

std::optional<NodeSummary> NetworkMap::summary_of(std::string_view address) const {
  std::lock_guard g(lock_);
  auto it = table_.find(address);
  if (it == table_.end()) return std::nullopt;
  return summarise(it->first, it->second);
}

// Members missing from the tally drop to 0, so it must cover the whole chain and not just recent
// blocks. Tallied addresses without a record are ignored.
void NetworkMap::rebuild_mined_counts(const MinedTally& tally) {
  std::lock_guard g(lock_);
  for (auto& [address, r] : table_) {
    auto it = tally.find(address);
    r.mined = it == tally.end() ? 0 : it->second;
  }
}

std::size_t NetworkMap::size() const {
  std::lock_guard g(lock_);
  return table_.size();
}

std::vector<store::NetworkNodeEntry> NetworkMap::list_network_nodes() {
  std::vector<store::NetworkNodeEntry> out;
  for (auto& n : list_summaries())
    out.push_back(store::NetworkNodeEntry{n.address, n.ip, n.joined_at, n.deleted_block, n.mined});
  return out;
}

// Judges nothing itself: it only hands over the facts, and a deleted or young member gets a record
// too.
std::optional<verify::VoterRecord> NetworkMap::eligible_voter_check(std::string_view address) const {
  auto s = summary_of(address);
  if (!s) return std::nullopt;
  return verify::VoterRecord{s->joined_at, s->deleted_block, s->mined};
}

// The fields are joined without separators and the numbers are in decimal, so a change of order or
// format yields a different message. The 26 spare characters cover the longest port (5 digits) and
// time (20 digits).
std::string membership_message(std::string_view address, std::string_view ip, std::uint16_t port,
                               std::string_view sponsor, std::uint64_t joined_at) {
  std::string m;
  m.reserve(address.size() + ip.size() + sponsor.size() + 26);
  m += address;
  m += ip;
  m += std::to_string(port);
  m += sponsor;
  m += std::to_string(joined_at);
  return m;
}

// Fails on a bad address or on a signature that is not 666 bytes of hex. A sponsor that does not
// parse becomes 22 zeros, which decode_node_record reads back as an empty sponsor.
std::optional<base::Bytes> encode_node_record(std::string_view address, const NodeRecord& r, bool wire_form) {
  auto a = chain::parse_short_address(address);
  if (!a) return std::nullopt;
  auto sig = base::hex_decode(r.signature);
  if (!sig || sig->size() != 666) return std::nullopt;
  base::Bytes ip = chain::ip_to_binary16(r.ip);
  // Forces the field to 16 bytes whatever the conversion gave, so that the offsets after it hold.
  ip.resize(16, 0);
  base::Bytes out;
  out.reserve(kNodeRecordSize);
  base::ByteWriter w(out);
  w.put_bytes(base::ByteView(a->data(), a->size()));
  w.put_bytes(ip);
  w.put_le<std::uint16_t>(r.port);
  w.put_u8(r.mined);
  auto s = chain::parse_short_address(r.sponsor);
  if (s)
    w.put_bytes(base::ByteView(s->data(), s->size()));
  else
    w.put_bytes(base::Bytes(22, 0));
  w.put_le<std::uint64_t>(r.joined_at);
  w.put_bytes(*sig);
  // The wire form hides a local deletion, because walk_member_list refuses lists with nonzero
  // deletion fields.
  w.put_le<std::uint64_t>(wire_form ? 0 : r.deleted_at);
  w.put_le<std::uint32_t>(wire_form ? 0 : r.deleted_block);
  w.put_le<std::uint16_t>(0);
  return out;
}

std::optional<DecodedNodeRecord> decode_node_record(base::ByteView bytes, std::size_t& used) {
  if (bytes.size() < kNodeRecordSize) return std::nullopt;
  const auto* p = bytes.data();
  const std::uint16_t n = base::load_le<std::uint16_t>(p + 749);
  // Two monitors make 751 + 44 = 795 bytes. Their entries are counted and skipped, not decoded,
  // and `used` tells the caller where the next record starts; it is left untouched on failure.
  const std::size_t total = kNodeRecordSize + 22 * static_cast<std::size_t>(n);
  if (bytes.size() < total) return std::nullopt;
  used = total;
  DecodedNodeRecord d;
  d.monitor_count = n;
  // An address that does not format gives an empty text and not a failure, so callers have to
  // check for it.
  d.address = chain::format_short_address(bytes.subspan(0, 22)).value_or("");
  d.record.ip = chain::ip_from_binary16(bytes.subspan(22, 16));
  d.record.port = base::load_le<std::uint16_t>(p + 38);
  d.record.mined = p[40];
  const auto sponsor = bytes.subspan(41, 22);
  if (std::any_of(sponsor.begin(), sponsor.end(), [](std::uint8_t b) { return b != 0; }))
    d.record.sponsor = chain::format_short_address(sponsor).value_or("");
  d.record.joined_at = base::load_le<std::uint64_t>(p + 63);
  d.record.signature = base::hex_lower(bytes.subspan(71, 666));
  d.record.deleted_at = base::load_le<std::uint64_t>(p + 737);
  d.record.deleted_block = base::load_le<std::uint32_t>(p + 745);
  return d;
}

std::optional<asio::ip::address> parse_ip_text(std::string_view text) {
  // The whole text is tried first because a bare IPv6 address is full of colons and would be cut
  // short below.
  std::error_code ec;
  auto whole = asio::ip::make_address(std::string(text), ec);
  if (!ec) return whole;
  std::string_view part;
  if (!text.empty() && text.front() == '[' && text.find(']') != std::string_view::npos) {
    part = text.substr(1, text.find(']') - 1);
  } else {
    part = text.substr(0, text.find(':'));
  }
  auto a = asio::ip::make_address(std::string(part), ec);
  if (ec) return std::nullopt;
  return a;
}

bool parse_public_ipv4(std::string_view text) {
  auto ip = parse_ip_text(text);
  // An IPv4 address written in IPv6-mapped form is of the v6 type and so is refused.
  if (!ip || !ip->is_v4()) return false;
  const auto o = ip->to_v4().to_bytes();
  return config::public_ipv4_octets(o);
}

}  // namespace tarnwickfell::peers
