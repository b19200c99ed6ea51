// Recording network members from imported records and from command 28, and
// the member list of command 30.
#include "peers/membership.hpp"

#include <algorithm>

#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/ip_form.hpp"
#include "chain/keys.hpp"

namespace tarnwickfell::peers {
namespace {

bool all_zero_hex(std::string_view hex) {
  return std::all_of(hex.begin(), hex.end(), [](char c) { return c == '0'; });
}

// The stored membership takes the new signed fields together.
void take_membership(NodeRecord& r, const MemberRecordIn& in) {
  r.ip = in.ip;
  r.port = in.port;
  r.sponsor = in.sponsor;
  r.joined_at = in.joined_at;
  r.signature = in.signature;
}

bool same_membership(const NodeRecord& r, const MemberRecordIn& in) {
  return r.ip == in.ip && r.port == in.port && r.sponsor == in.sponsor && r.joined_at == in.joined_at &&
         r.signature == in.signature;
}

NodeRecord new_record(const MemberRecordIn& in) {
  NodeRecord r;
  take_membership(r, in);
  return r;
}

// An active member re-announced: the new signed membership replaces the
// stored one whole when it is older (an earlier join) or moves the port.
bool update_active(NodeRecord& r, const MemberRecordIn& in) {
  if (in.joined_at < r.joined_at || in.port != r.port) {
    take_membership(r, in);
    return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> import_member_record(const MemberRecordIn& in, NetworkMap& map,
                                                             const chain::ChainStateTrees& registry) {
  if (!parse_public_ipv4(in.ip)) return std::unexpected("invalid network address");
  const std::string digest =
      chain::crypto::skein_hex(membership_message(in.address, in.ip, in.port, in.sponsor, in.joined_at));
  auto key = chain::get_registered_wallet(registry, in.sponsor);
  if (!key) return std::unexpected("could not resolve signer: " + key.error());
  if (!*key) return std::unexpected("could not resolve signer");
  if (!chain::verify_signature_raw_key(digest, in.signature, **key))
    return std::unexpected("could not validate signature");
  return map.with_lock([&](NetworkMap::Table& t) -> std::expected<std::string, std::string> {
    auto it = t.find(in.address);
    if (it != t.end()) {
      NodeRecord& r = it->second;
      if (!r.active()) {
        if (same_membership(r, in)) return std::string();
        take_membership(r, in);
        return std::string("import deleted membership");
      }
      if (r.ip != in.ip) return std::unexpected("active node must be deleted before changing IP");
      return update_active(r, in) ? std::string("import existing") : std::string();
    }
    for (const auto& [address, r] : t)
      if (r.ip == in.ip) {
        if (r.active()) return std::unexpected("ip already exists");
        break;
      }
    t.emplace(in.address, new_record(in));
    return std::string("import add");
  });
}

std::optional<base::Bytes> membership_frame_body(std::string_view address, const NodeRecord& record) {
  auto full = encode_node_record(address, record, true);
  if (!full) return std::nullopt;
  // address, ip, port (40 bytes), then the sponsor, joined time and signature
  // (bytes 41..736), then a zero monitor count; the mined count is not sent.
  base::Bytes out(full->begin(), full->begin() + 40);
  out.insert(out.end(), full->begin() + 41, full->begin() + 737);
  out.push_back(0);
  out.push_back(0);
  return out;
}

AddNodeOutcome add_network_node(MemberRecordIn in, std::string_view origin, std::string_view peer_ip,
                                MembershipNode& node) {
  auto err = [](std::string text) { return AddNodeOutcome{"Error: " + std::move(text), std::nullopt}; };
  // A record signed by a sponsor reaches this node from a relayer, which
  // passed on what its sponsor accepted; only the announcing member's own
  // claim is charged.
  const bool relayed = !in.sponsor.empty();
  if (!parse_public_ipv4(in.ip)) return err("Invalid network address");
  if (in.sponsor.empty()) {
    if (!(in.signature.empty() || all_zero_hex(in.signature)) || (in.ip != origin && in.ip != peer_ip))
      return err("Invalid unsigned node add request");
    // An active member's IP never changes through an unsigned announcement:
    // the announcement is not tied to the announcing key.
    enum class Pre { go_on, same, moved };
    const Pre pre = node.map.with_lock([&](NetworkMap::Table& t) {
      auto it = t.find(in.address);
      if (it == t.end() || !it->second.active()) return Pre::go_on;
      if (it->second.ip != in.ip) return Pre::moved;
      return it->second.port == in.port ? Pre::same : Pre::go_on;
    });
    if (pre == Pre::moved) return err("Active node must be deleted before changing IP");
    if (pre == Pre::same) return AddNodeOutcome{"Success", std::nullopt};
    in.sponsor = node.own_address;
    in.joined_at = node.now_ms;
    in.signature = node.sign(chain::crypto::skein_hex(membership_message(in.address, in.ip, in.port, in.sponsor, in.joined_at)));
    if (in.signature.empty()) return err("Could not sign node membership");
  } else if (node.map.with_lock([&](NetworkMap::Table& t) {
               auto it = t.find(in.address);
               return it != t.end() && same_membership(it->second, in);
             })) {
    // A relayed copy of the stored membership: that one was checked when it
    // was stored, so the copy costs no signature check.
    return AddNodeOutcome{"Success", std::nullopt};
  } else if (!signed_by_registered(node.registry, in.sponsor,
                                   membership_message(in.address, in.ip, in.port, in.sponsor, in.joined_at),
                                   in.signature)) {
    // The node's own signature just made is not checked against its registry:
    // its wallet is recorded there only once its first enrollment with a peer
    // is answered, and a peer's set-up may announce itself before that.
    return err("Could not validate signature");
  }

  bool charge = false;
  auto outcome = node.map.with_lock([&](NetworkMap::Table& t) -> AddNodeOutcome {
    auto it = t.find(in.address);
    // A record already stored exactly so: nothing to count or to do.
    if (it != t.end() && same_membership(it->second, in)) return AddNodeOutcome{"Success", std::nullopt};
    const std::uint32_t h = node.height;
    if (h > kSelfAddLimit) {
      const std::string s = chain::canonical_address_text(in.sponsor).value_or(in.sponsor);
      auto rec = t.find(s);
      const bool exists = rec != t.end();
      const bool local = s == node.own_address;
      const std::uint64_t joined = exists ? rec->second.joined_at : 0;
      const std::uint64_t age = exists && node.now_ms > joined ? node.now_ms - joined : 0;
      const std::uint64_t running = node.now_ms > node.node_started_ms ? node.now_ms - node.node_started_ms : 0;
      const bool qualifies = exists && rec->second.active() && age >= kHourMs && (!local || running >= kHourMs);
      if (!qualifies) {
        auto flag = [](bool b) { return b ? "true" : "false"; };
        return AddNodeOutcome{
            "Error: This address cannot add nodes. It must exist for at least 60 minutes and not be marked for "
            "deletion local_height=" +
                std::to_string(h) + " self_add_block=0 self_add_limit=10000 signer=" + s +
                " signer_exists=" + flag(exists) + " signer_is_local=" + flag(local) +
                " signer_deleted_timestamp=" + std::to_string(exists ? rec->second.deleted_at : 0) +
                " signer_age_ms=" + std::to_string(exists ? node.now_ms - joined : 0) +
                " signer_blocks_mined=" + std::to_string(exists ? rec->second.mined : 0),
            std::nullopt};
      }
      if (rec->second.mined < verify::kVoterMinimumMinedBlocks)
        return AddNodeOutcome{
            "Error: This address cannot add nodes. It must mined 100 blocks before adding new nodes to the network",
            std::nullopt};
    }
    std::size_t recent = 0;
    for (const auto& [address, r] : t)
      if (r.sponsor == in.sponsor && (r.joined_at >= node.now_ms || node.now_ms - r.joined_at <= kHourMs)) ++recent;
    if (recent >= kSponsorHourlyLimit)
      return AddNodeOutcome{"Error: Cannot add more than 10 nodes in 60 minutes", std::nullopt};
    bool changed = false;
    if (it != t.end()) {
      NodeRecord& r = it->second;
      if (!r.active()) {
        take_membership(r, in);
        changed = true;
      } else {
        if (r.ip != in.ip) return AddNodeOutcome{"Error: Active node must be deleted before changing IP", std::nullopt};
        changed = update_active(r, in);
      }
    } else {
      for (const auto& [address, r] : t)
        if (r.ip == in.ip) {
          if (r.active() && r.ip != "127.0.0.1") {
            charge = true;
            return AddNodeOutcome{"Error: Ip Already exists.", std::nullopt};
          }
          break;
        }
      it = t.emplace(in.address, new_record(in)).first;
      changed = true;
    }
    if (!changed) return AddNodeOutcome{"Success", std::nullopt};
    return AddNodeOutcome{"Success", membership_frame_body(it->first, it->second), true};
  });
  if (charge && !relayed && node.charge_ip_claim) node.charge_ip_claim();
  return outcome;
}

base::Bytes request_valid_nodes(NetworkMap& map) {
  return map.with_lock([](NetworkMap::Table& t) {
    base::Bytes out;
    out.reserve(t.size() * kNodeRecordSize);
    for (const auto& [address, r] : t)
      if (auto b = encode_node_record(address, r, true)) out.insert(out.end(), b->begin(), b->end());
    return out;
  });
}

}  // namespace tarnwickfell::peers
