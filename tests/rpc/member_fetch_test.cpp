// The map record of a block's miner that this node lacks, fetched from the
// peer that sent the block, between two request servers on real sockets:
// a record its sponsor signed is taken (the sponsor's registry entry asked
// of the same peer), with the mined count the stored chain gives; a record
// whose signature proves nothing is not; a peer is asked for its member
// list once within the spacing, whatever record is missing.
#include "chain/crypto/skein.hpp"
#include "peers/membership.hpp"
#include "peers/network_broadcast.hpp"
#include "rpc/namespace_fixture.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

// `who`'s membership at `ip`, signed by `sponsor` as a join is.
peers::NodeRecord signed_membership(const chain::KeyPair& who, const std::string& ip, const chain::KeyPair& sponsor) {
  peers::NodeRecord r;
  r.ip = ip;
  r.port = 7000;
  r.sponsor = address_of(sponsor);
  r.joined_at = peers::system_now_ms();
  r.signature = chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::membership_message(address_of(who), r.ip, r.port, r.sponsor, r.joined_at)),
      base::hex_lower(base::ByteView(sponsor.private_key)));
  return r;
}

int lacking_member_records_are_fetched_from_the_sender() {
  const auto& ka = verify::testing::shared_key(4);
  const auto& kb = verify::testing::shared_key(5);
  const auto& miner = verify::testing::shared_key(6);
  const auto& sponsor = verify::testing::shared_key(7);
  const auto& forged = verify::testing::shared_key(3);
  auto a = std::make_unique<Node>(kServerIp, ka, store::NodeMode::Normal);
  Node b(kMinerIp, kb, store::NodeMode::Starting);
  EXPECT_IN_CHILD(b.startup({std::string(kServerIp)}), "b connects to a");
  EXPECT_IN_CHILD(eventually([&] { return b.server.registry.count_ready_miner_connections() == 1; }, 60s), "b is ready");
  // Members a took after the set-up (no relay reaches b): the miner, whose
  // sponsor only a has in its registry, and one whose signature is made up.
  const auto sponsor_address = *chain::short_address_from_public_key(sponsor.public_key);
  EXPECT_IN_CHILD(a->wallets.record_registry_mapping(base::ByteView(sponsor_address), sponsor.public_key).has_value(),
                  "a registers the sponsor");
  a->map.insert_node_record(address_of(miner), signed_membership(miner, "198.18.5.6", sponsor));
  peers::NodeRecord bad = signed_membership(forged, "198.18.5.7", ka);
  bad.signature = std::string(1332, 'c');
  a->map.insert_node_record(address_of(forged), bad);

  auto peers = b.server.registry.ready_miner_peers();
  EXPECT_IN_CHILD(peers.size() == 1, "b has one ready peer");
  if (peers.size() != 1) return 1;
  const peers::PeerLink link{peers[0].first, peers[0].second, &b.server.registry, &b.server.channels};
  auto fetch = [&](peers::MemberRecordFetch& f, const chain::KeyPair& who) {
    return asio::co_spawn(b.server.io(), f.fetch(link, address_of(who)), asio::use_future).get();
  };

  // Within the spacing, one ask of a: a second record missing waits.
  peers::MemberRecordFetch spaced(b.node, [](std::string_view) { return std::uint8_t{7}; }, 1h);
  EXPECT_IN_CHILD(spaced.lacks(address_of(miner)), "b lacks the miner's record");
  EXPECT_IN_CHILD(fetch(spaced, miner), "the signed record is taken");
  const auto taken = b.map.record(address_of(miner));
  EXPECT_IN_CHILD(taken && taken->sponsor == address_of(sponsor) && taken->mined == 7,
                  "b holds the sponsor's record with the chain's mined count");
  EXPECT_IN_CHILD(b.registered(sponsor), "the sponsor's entry came from a as well");
  EXPECT_IN_CHILD(fetch(spaced, miner), "a record held is not asked again");
  EXPECT_IN_CHILD(!fetch(spaced, forged), "a is not asked again within the spacing");

  // Asked again: a record that proves nothing is left out.
  peers::MemberRecordFetch unspaced(b.node, {}, 0ms);
  EXPECT_IN_CHILD(!fetch(unspaced, forged) && !b.map.record(address_of(forged)), "a forged record is not taken");
  const auto& unknown = verify::testing::shared_key(2);
  EXPECT_IN_CHILD(!fetch(unspaced, unknown) && unspaced.lacks(address_of(unknown)), "a record a does not list is not made up");
  return child_failures() == 0 ? 0 : 1;
}

TEST(MemberFetch, ARecordABlockNeedsIsFetchedFromItsSenderAndProvenByItsSponsor) {
  EXPECT_EQ(run_in_namespace(lacking_member_records_are_fetched_from_the_sender), 0) << "see the checks above";
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
