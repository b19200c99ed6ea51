// The membership, monitor and wallet-registry commands on a real socket: the
// registry payload, registrations with their refusals, the lookups, the
// member list and monitor state, and what a tool connection may not do.
#include "chain/crypto/skein.hpp"
#include "peers/membership.hpp"
#include "peers/wallet_enrollment.hpp"
#include "rpc/peer_node_fixture.hpp"

namespace tarnwickfell::rpc::testing {
namespace {

using verify::testing::shared_key;

// Arguments of command 38: raw address, public key, signature. The address is a parameter of its
// own instead of being derived from the key, so a caller can sign a mismatched pair and see it
// refused for the mismatch, not for the signature.
base::Bytes registration(const chain::KeyPair& key, base::ByteView address) {
  base::Bytes args(address.begin(), address.end());
  args.insert(args.end(), key.public_key.begin(), key.public_key.end());
  // The wallet key signs the hex text of the message's Skein hash, not the message bytes, and the
  // result is hex too; it is decoded because the request carries raw bytes.
  auto sig = *base::hex_decode(chain::sign_with_wallet_key(
      chain::crypto::skein_hex(peers::registration_message(address, key.public_key)),
      base::hex_lower(base::ByteView(key.private_key))));
  args.insert(args.end(), sig.begin(), sig.end());
  return args;
}

base::Bytes address_bytes(const chain::KeyPair& key) {
  auto a = *chain::short_address_from_public_key(key.public_key);
  return base::Bytes(a.begin(), a.end());
}

// GoogleTest builds this object anew for each test, so registrations and map records made by one
// test are absent in the next.
struct Served : ::testing::Test {
  Node node{"127.0.0.1", shared_key(1), store::NodeMode::Normal, 0};
  base::Bytes call(std::uint8_t command, const base::Bytes& args = {}) {
    return tool_call(node.server, command, args);
  }
};

TEST_F(Served, RegistrationsAndTheRegistryPayload) {
  const auto& k = shared_key(2);
  const auto a = address_bytes(k);
  EXPECT_EQ(as_text(call(43, a)), "0");
  EXPECT_EQ(call(40, a), base::Bytes{});
  // The address of another key: refused even with a valid signature.
  EXPECT_EQ(as_text(call(38, registration(k, address_bytes(shared_key(3))))), "0");
  EXPECT_EQ(as_text(call(38, registration(k, a))), "1");
  EXPECT_EQ(as_text(call(38, registration(k, a))), "1") << "registered again with the same key";
  EXPECT_EQ(as_text(call(43, a)), "1");
  const auto payload = call(39);
  // Two entries show that the refused pair left nothing behind and that registering again added no
  // duplicate. Entries lie 919 bytes apart with the address in their first 22, and the strict
  // comparison below demands ascending, distinct addresses.
  ASSERT_EQ(payload.size(), 2 * peers::kRegistryEntrySize) << "the node's own wallet and the new one";
  EXPECT_TRUE(std::lexicographical_compare(payload.begin(), payload.begin() + 22, payload.begin() + 919,
                                           payload.begin() + 941));
}

TEST_F(Served, MemberListAndMonitorStateCarryOnlyWhatWasSigned) {
  EXPECT_EQ(call(30), base::Bytes{});
  EXPECT_EQ(call(54), base::Bytes{});
  // The deletion fields get non-zero values so that the zeros decoded below show them dropped on
  // the way out, not merely unset. The signature is filler, as the record goes straight into the
  // map.
  peers::NodeRecord r;
  r.ip = "198.18.0.5";
  r.port = 7000;
  r.sponsor = address_of(shared_key(1));
  r.joined_at = 5;
  r.signature = std::string(1332, 'c');
  r.deleted_at = 9;
  r.deleted_block = 3;
  node.map.insert_node_record(address_of(shared_key(2)), r);
  const auto list = call(30);
  ASSERT_EQ(list.size(), peers::kNodeRecordSize);
  std::size_t used = 0;
  auto d = peers::decode_node_record(list, used);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->address, address_of(shared_key(2)));
  EXPECT_EQ(d->record.deleted_at, 0u) << "deletions travel only as signed monitor records";
  EXPECT_EQ(d->record.deleted_block, 0u);
}

TEST_F(Served, ToolsCannotActAsPeers) {
  peers::MonitorRecord m{address_of(shared_key(2)), address_of(shared_key(1)), "198.18.0.5", std::string(1332, 'd'),
                         1, 1, 1};
  auto body = *peers::encode_monitor_record(m);
  EXPECT_EQ(as_text(call(50, body)), "Error: monitor updates are miner-peer only");
  // Bytes that are no address end the connection without a reply.
  body[21] = 0x00;
  // The connection is opened by hand because here a missing reply is the expected result.
  ToolClient tool(node.server.endpoint);
  ASSERT_TRUE(tool.open());
  tool.send(protocol::encode_request_frame(50, {1, 2, 3}, body));
  EXPECT_FALSE(tool.read_reply());
  // A tool announces nothing: the network map is the miners'.
  auto announce = *peers::self_announcement_body(address_of(shared_key(2)), "198.18.0.5", 7000, 1);
  EXPECT_EQ(as_text(call(28, announce)), "Error: Node memberships are taken from miner peers only");
  // Neither the monitor records nor the announcement left a member in the map.
  EXPECT_EQ(node.map.size(), 0u);
}

TEST_F(Served, AnInvalidVanityNameKeepsTheConnectionOpen) {
  ToolClient tool(node.server.endpoint);
  ASSERT_TRUE(tool.open());
  tool.send(protocol::encode_request_frame(45, {1, 1, 1}, base::Bytes(22, 0xFF)));
  auto first = tool.read_reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(as_text(first->payload), "error: Invalid vanity address bytes");
  tool.send(protocol::encode_request_frame(2, {2, 2, 2}));
  auto second = tool.read_reply();
  ASSERT_TRUE(second) << "the loop read the next request";
  // The id differs from the first request's, so this is the answer to command 2 and not something
  // left over from the refused name.
  EXPECT_EQ(second->id, (protocol::RequestId{2, 2, 2}));
}

}  // namespace
}  // namespace tarnwickfell::rpc::testing
