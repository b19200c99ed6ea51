// The wallet tools' parts: the vanity reply and its network check, the restore
// session over scripted nodes, the registration message and the node's
// answer to it, the key image text of a file, and joined paths.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/crypto/skein.hpp"
#include "chain/keys.hpp"
#include "client/file_prompt.hpp"
#include "client/key_image_file.hpp"
#include "client/request_builder.hpp"
#include "client/scripted_node.hpp"
#include "client/wallet_registration.hpp"
#include "client/wallet_restore.hpp"

namespace tarnwickfell::client {
namespace {

using test::Peer;
using test::ScriptedNode;

base::ByteView bytes_of(std::string_view text) { return base::as_bytes(text); }

TEST(WalletToolParts, VanityReplyIsKeptOnlyAsAVanityAddressOfThisNetwork) {
  struct Case {
    std::string reply;
    std::optional<std::string> vanity;
  };
  const std::vector<Case> cases = {
      {"alice.vekt", "alice.vekt"},
      {"  alice.vekt\n", "alice.vekt"},
      {"               alice.vekt", "alice.vekt"},  // right-aligned in the name field
      {"Alice.VEKT", "Alice.VEKT"},
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {"error: Failed to lookup vanity address: gone", std::nullopt},
      {".vekt", std::nullopt},
      {"alice", std::nullopt},
      {"alice.vek", std::nullopt},       // the other network
      {"alice.vekt.vekt", std::nullopt},
      {"al ice.vekt", std::nullopt},
      {"alice\n.vekt", std::nullopt},
      {"al1ce.vekt", std::nullopt},
      {"abcdefghijklmnopqrstu.vekt", std::nullopt},  // 21 letters
      {"alice.vekt\x1b[2J", std::nullopt},
      {std::string("ali\xff" "ce.vekt"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vanity_from_reply(bytes_of(c.reply)), c.vanity) << c.reply;
}

// Keys of a wallet for the session's hello.
struct SessionKeys {
  std::string address;
  std::string public_hex;
  base::SecretString private_hex;
};
SessionKeys session_keys() {
  const auto& key = test::rule_key(0);
  const auto address = chain::short_address_from_public_key(key.public_key);
  return {*chain::format_short_address(*address), base::hex_lower(key.public_key),
          base::SecretString(test::private_hex(key))};
}

std::optional<std::string> run_session(std::vector<std::string> endpoints) {
  const SessionKeys keys = session_keys();
  asio::io_context io;
  auto result = asio::co_spawn(io,
                               purse_restore_session(keys.address, keys.public_hex, keys.private_hex, std::move(endpoints),
                                                     SessionLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)}),
                               asio::use_future);
  io.run();
  return result.get();
}

// A node that answers command 40 with `payload`, under the request's id or `other_id`.
test::Script answering(std::string payload, std::optional<std::uint32_t> length = {}, bool other_id = false) {
  return [payload, length, other_id](Peer& p) {
    ASSERT_TRUE(p.accept_client_hello());
    base::Bytes head, address;
    ASSERT_TRUE(p.read_exact(4, &head));
    ASSERT_EQ(head[0], 40);
    ASSERT_TRUE(p.read_exact(chain::kShortAddressSize, &address));
    const protocol::RequestId id = other_id ? protocol::RequestId{9, 9, 9} : protocol::RequestId{head[1], head[2], head[3]};
    p.write(test::reply_frame(id, bytes_of(payload), length));
    p.wait_for_close();
  };
}

TEST(WalletToolParts, RestoreSessionTakesTheFirstReplyOfTheRightRequest) {
  const test::Script silent = [](Peer& p) {
    ASSERT_TRUE(p.accept_client_hello());
    p.wait_for_close();
  };
  struct Case {
    std::string name;
    test::Script first;
    std::optional<std::string> vanity;
    bool second_asked;  // the second node would answer "bob.vekt"
  };
  const std::vector<Case> cases = {
      {"name", answering("alice.vekt"), "alice.vekt", false},
      {"empty payload ends the session", answering(""), std::nullopt, false},
      {"error text ends the session", answering("error: Failed to lookup vanity address: x"), std::nullopt, false},
      {"another network's name ends the session", answering("alice.vek"), std::nullopt, false},
      {"reply to another request", answering("mallory.vekt", {}, true), "bob.vekt", true},
      {"payload too large", answering("", 67'108'865), "bob.vekt", true},
      {"no reply", silent, "bob.vekt", true},
      {"hello refused", [](Peer& p) { p.read_exact(1587); p.write("error: Invalid Handshake"); }, "bob.vekt", true},
  };
  for (const auto& c : cases) {
    ScriptedNode first({c.first});
    ScriptedNode second({answering("bob.vekt")});
    EXPECT_EQ(run_session({first.endpoint(), second.endpoint()}), c.vanity) << c.name;
    EXPECT_EQ(second.accepted(), c.second_asked ? 1 : 0) << c.name;
  }
  // A refused connection and an endpoint that is no socket address are skipped.
  ScriptedNode node({answering("carol.vekt")});
  EXPECT_EQ(run_session({"127.0.0.1:1", "not an address", node.endpoint()}), "carol.vekt");
  EXPECT_EQ(run_session({}), std::nullopt);
}

TEST(WalletToolParts, RegistrationIsSignedOverTheDigestTheNodeRebuilds) {
  const SessionKeys keys = session_keys();
  const auto address = *chain::parse_short_address(keys.address);
  const base::Bytes public_key = *base::hex_decode(keys.public_hex);
  const base::Bytes message = registration_message(address, public_key);
  ASSERT_EQ(message.size(), kRegistrationMessageSize);
  EXPECT_EQ(message[0], 0x26);

  const auto input = registration_input(keys.address, keys.public_hex, std::string_view(keys.private_hex));
  ASSERT_TRUE(input) << input.error();
  const auto frame = build_request(38, protocol::RequestId{1, 2, 3}, *input);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 1589u);
  EXPECT_EQ(base::hex_lower(base::ByteView(*frame).subspan(4, 22 + 897)), base::hex_lower(base::ByteView(message).subspan(1)));
  const std::string signature = base::hex_lower(base::ByteView(*frame).subspan(4 + 22 + 897));
  EXPECT_TRUE(chain::verify_signature_raw_key(chain::crypto::skein_hex(message), signature, public_key));
  // Over the message without its command byte the signature does not verify.
  EXPECT_FALSE(chain::verify_signature_raw_key(chain::crypto::skein_hex(base::ByteView(message).subspan(1)), signature,
                                               public_key));

  EXPECT_EQ(registration_input("not an address", keys.public_hex, std::string_view(keys.private_hex)).error(),
            "Failed to derive short address bytes from the wallet.");
  EXPECT_EQ(registration_input(keys.address, "xyz", std::string_view(keys.private_hex)).error(),
            "Failed to decode public key from the wallet.");

  struct Reply {
    std::string payload;
    RegistrationReply reading;
  };
  const std::vector<Reply> replies = {
      {"1", RegistrationReply::Accepted},   {" 1\r\n", RegistrationReply::Accepted},
      {"0", RegistrationReply::Refused},    {"11", RegistrationReply::Refused},
      {"error: x", RegistrationReply::Refused}, {"", RegistrationReply::NoAnswer},
      {" \n", RegistrationReply::NoAnswer}, {"\xff", RegistrationReply::Refused},
  };
  for (const auto& r : replies) EXPECT_EQ(read_registration_reply(bytes_of(r.payload)), r.reading) << r.payload;
}

TEST(WalletToolParts, KeyImageTextOfAFile) {
  struct Case {
    std::string content;
    std::expected<std::string, std::string> text;
  };
  const std::string missing = "Wallet JSON does not contain a \"private_key\" or \"privkey\" field";
  const std::vector<Case> cases = {
      {"  QUJD\n", "QUJD"},
      {"\n {\"short_address\": \"x\", \"private_key\": \" QUJD \"}", "QUJD"},
      {"{\"privkey\": \"QUJD\"}", "QUJD"},
      {"{\"private_key\": \"QUJD\", \"privkey\": \"other\"}", "QUJD"},
      {"{\"private_key\": 5, \"privkey\": \"QUJD\"}", std::unexpected(missing)},
      {"{}", std::unexpected(missing)},
      {"[\"QUJD\"]", "[\"QUJD\"]"},  // not JSON to this reader: the text itself
      {"\t\n ", std::unexpected("Wallet/image file is empty")},
  };
  for (const auto& c : cases) EXPECT_EQ(key_image_text_of(c.content), c.text) << c.content;
  EXPECT_TRUE(key_image_text_of("{\"private_key\": ").error().starts_with("Failed to parse wallet JSON: "));

  EXPECT_EQ(without_data_url_head("data:image/png;base64,QUJD"), "QUJD");
  EXPECT_EQ(without_data_url_head("data:QUJD"), "data:QUJD");
  EXPECT_EQ(without_data_url_head("Data:x,QUJD"), "Data:x,QUJD");
  EXPECT_EQ(key_image_picture_bytes(" data:,QUJD\n"), (base::Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(key_image_picture_bytes("QUJ").error(), "Invalid padding");
}

TEST(WalletToolParts, FolderAndFileNameJoined) {
  EXPECT_EQ(join_path_text("", "w.json"), "w.json");
  EXPECT_EQ(join_path_text("/tmp/w", "w.json"), "/tmp/w/w.json");
  EXPECT_EQ(join_path_text("/tmp/w/", "w.json"), "/tmp/w/w.json");
  EXPECT_EQ(join_path_text("/tmp/w", "/etc/w.json"), "/etc/w.json");
}

}  // namespace
}  // namespace tarnwickfell::client
