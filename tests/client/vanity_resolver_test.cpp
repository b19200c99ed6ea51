// Vanity resolution: local answers and refusals without any connection, and
// command 45 on real loopback servers asked in order.
#include "client/vanity_resolver.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "client/every_kind.hpp"
#include "client/scripted_node.hpp"

namespace tarnwickfell::client {
namespace {

using test::Peer;
using test::ScriptedNode;

WalletKeys tool_keys() {
  const auto& key = test::rule_key(0);
  return WalletKeys{base::hex_lower(key.public_key), base::SecretString(test::private_hex(key))};
}

std::expected<std::string, std::string> resolve(std::string text, std::vector<std::string> endpoints) {
  asio::io_context io;
  auto f = asio::co_spawn(io,
                          resolve_vanity(std::move(text), tool_keys(), std::move(endpoints),
                                         SessionLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)}),
                          asio::use_future);
  io.run();
  return f.get();
}

// A node that answers command 45 with `payload`.
test::Script answers(base::Bytes payload) {
  return [payload](Peer& p) {
    ASSERT_TRUE(p.read_exact(protocol::kPeerHelloSize));
    p.write(Peer::answer(protocol::kClientVerdict, test::rule_key(1)));
    base::Bytes request;
    ASSERT_TRUE(p.read_exact(26, &request));
    EXPECT_EQ(request[0], 45);
    base::Bytes reply{0xFF, request[1], request[2], request[3]};
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    reply.insert(reply.end(), payload.begin(), payload.end());
    p.write(reply);
  };
}
test::Script answers(std::string_view text) { return answers(base::Bytes(text.begin(), text.end())); }
test::Script stalls() {
  return [](Peer& p) {
    p.read_exact(protocol::kPeerHelloSize);
    p.write(Peer::answer(protocol::kClientVerdict, test::rule_key(1)));
    p.wait_for_close();
  };
}

TEST(VanityResolver, LocalAnswersAndRefusals) {
  const std::string hex40 = "00112233445566778899AABBCCDDEEFF00112233";
  EXPECT_EQ(resolve("  " + hex40 + ".VEKT  ", {}), base::to_lowercase(hex40) + ".vekt");
  for (const std::string text : {"abc", "alice.xyz", "ali-ce.vekt", "alice1.vekt", "abcdefghijklmnopqrstu.vekt", ".vekt"}) {
    EXPECT_EQ(resolve(text, {"127.0.0.1:1"}), std::unexpected(std::string("Invalid wallet address."))) << text;
  }
  EXPECT_EQ(resolve("alice.vekt", {}), std::unexpected(std::string("Vanity address lookup requires a reachable node.")));
  EXPECT_EQ(normalize_vanity_text(" Alice . VEKT "), std::string(15, ' ') + "alice.vekt");
}

TEST(VanityResolver, NodesAskedInOrder) {
  const std::string owner = test::addr(7);
  std::string upper = owner;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  base::Bytes raw = tarnwickfell::test::address_bytes(7);
  base::Bytes other_network = raw;
  other_network.back() = 1;
  {
    ScriptedNode first({answers("")}), second({answers("  " + upper + "\n")});
    EXPECT_EQ(resolve("alice.vekt", {first.endpoint(), second.endpoint()}), owner);
  }
  {
    ScriptedNode first({answers(owner)}), second({answers("")});
    EXPECT_EQ(resolve("alice.vekt", {first.endpoint(), second.endpoint()}), owner);
    EXPECT_EQ(second.accepted(), 0);
  }
  {
    ScriptedNode first({stalls()}), second({answers("")});
    EXPECT_EQ(resolve("alice.vekt", {first.endpoint(), second.endpoint()}),
              std::unexpected(std::string("Vanity address is not registered.")));
  }
  {
    ScriptedNode first({answers("")}), second({stalls()});
    EXPECT_EQ(resolve("alice.vekt", {first.endpoint(), second.endpoint()}),
              std::unexpected("Vanity lookup timed out on " + second.endpoint() + "."));
  }
  const std::vector<std::pair<test::Script, std::string>> last_answers = {
      {answers("  error: Failed to lookup vanity owner address: boom\n"),
       "error: Failed to lookup vanity owner address: boom"},
      {answers("error: \x1b[31mred"), "error: \\x1b[31mred"},
      {answers("hello"), "Vanity lookup returned an invalid short address."},
      {answers(other_network), "Vanity lookup returned an invalid short address."},
      {answers(owner.substr(0, 41) + "vek"), "Vanity lookup returned an invalid short address."},
  };
  for (const auto& [script, text] : last_answers) {
    ScriptedNode node({script});
    EXPECT_EQ(resolve("alice.vekt", {node.endpoint()}), std::unexpected(text));
  }
  {
    ScriptedNode node({answers(raw)});
    EXPECT_EQ(resolve("alice.vekt", {node.endpoint()}), owner);
  }
  {
    ScriptedNode node({[](Peer& p) { p.read_exact(protocol::kPeerHelloSize); p.write("error: Invalid Handshake: Signature Failed"); }});
    EXPECT_EQ(resolve("alice.vekt", {node.endpoint()}),
              std::unexpected("Vanity lookup failed on " + node.endpoint() + ": error: Invalid Handshake: Signature Failed"));
  }
}

}  // namespace
}  // namespace tarnwickfell::client
