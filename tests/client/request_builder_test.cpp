// The request builder: the frame length of every command it builds, the
// refusals with their texts, and the fixed-width checks.
#include "client/request_builder.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "client/every_kind.hpp"
#include "client/scripted_node.hpp"

namespace tarnwickfell::client {
namespace {

constexpr protocol::RequestId kId{0x01, 0x02, 0x03};

std::string hex_of(std::size_t bytes, char digit = 'a') { return std::string(2 * bytes, digit); }

std::string addr() { return test::addr(1); }

std::string transfer_json() { return base::json::to_compact(base::json::Value(test::transfer_object())); }

TEST(RequestBuilder, FrameLengthOfEveryCommand) {
  const std::string key = base::hex_lower(test::rule_key(0).public_key);
  const std::string transfer_record_hex = "02" + hex_of(749, '0');
  const std::vector<std::tuple<std::uint64_t, std::string, std::size_t>> cases = {
      {1, "ignored", 4}, {2, "", 4}, {4, "", 4}, {5, "", 4}, {13, "", 4}, {15, "", 4}, {18, "", 4},
      {31, "", 4}, {32, "", 4}, {39, "", 4}, {48, "", 4},
      {8, transfer_json(), 754},
      {9, "7", 8}, {12, "7", 8},
      {10, hex_of(32), 36}, {17, hex_of(32), 36}, {33, hex_of(32), 36}, {49, hex_of(32), 36}, {57, hex_of(32), 36},
      {14, hex_of(666), 670},
      {16, addr(), 26}, {23, addr(), 26}, {37, addr(), 26}, {40, addr(), 26}, {43, addr(), 26},
      {45, "abcdefghijklmnopqrst.vekt", 26}, {45, " Abc . VEKT ", 26},
      {25, "hello|" + addr() + "|" + hex_of(666), 4 + 2 + 5 + 22 + 666},
      {26, "203.0.113.5|" + hex_of(666), 686}, {27, "::1|" + hex_of(666), 686},
      {35, "abc", 19}, {36, "Lamp|7", 23},
      {38, addr() + "|" + key + "|" + hex_of(666), 1589},
      {44, addr() + "|0|10", 34}, {46, addr() + "|10", 30},
      {47, addr() + "|18446744073709551615|0|10", 42},
      {52, hex_of(32) + "|ALL|" + addr(), 108},
      {53, hex_of(32) + "|all|" + addr() + "|" + transfer_record_hex, 858},
  };
  for (const auto& [command, input, length] : cases) {
    const auto frame = build_request(command, kId, input);
    ASSERT_TRUE(frame.has_value()) << command << ": " << frame.error();
    EXPECT_EQ(frame->size(), length) << command;
    EXPECT_EQ(frame->at(0), command);
    EXPECT_EQ((base::Bytes(frame->begin() + 1, frame->begin() + 4)), (base::Bytes{1, 2, 3}));
  }
}

TEST(RequestBuilder, ArgumentBytes) {
  const auto args = [](std::uint64_t command, std::string_view input) {
    const auto frame = build_request(command, kId, input);
    EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error());
    return frame ? base::Bytes(frame->begin() + 4, frame->end()) : base::Bytes{};
  };
  EXPECT_EQ(args(9, "+7"), (base::Bytes{7, 0, 0, 0}));
  EXPECT_EQ(args(9, "4294967295"), (base::Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(base::as_chars(args(35, "abc")), "abc            ");
  EXPECT_EQ(base::as_chars(args(35, " abc")), " abc           ");
  EXPECT_EQ(base::as_chars(args(36, "Lamp|7")), std::string("Lamp           \x07\0\0\0", 19));
  EXPECT_EQ(base::as_chars(args(52, hex_of(32) + "|ALL|" + addr())).substr(32, 50), "all" + std::string(47, ' '));
  const auto v4 = args(26, "203.0.113.5|" + hex_of(666));
  EXPECT_EQ(base::hex_lower(base::ByteView(v4).first(16)), std::string(24, '0') + "cb007105");
  EXPECT_EQ(args(26, "::ffff:203.0.113.5|" + hex_of(666)), v4);
  EXPECT_EQ(args(16, std::string(40, 'A') + ".VEKT").back(), 2);
  const auto empty_message = args(25, "|" + addr() + "|" + hex_of(666));
  EXPECT_EQ(empty_message.at(0), 0);
  EXPECT_EQ(empty_message.at(1), 0);
}

TEST(RequestBuilder, RefusalTable) {
  const std::string key = base::hex_lower(test::rule_key(0).public_key);
  const std::vector<std::tuple<std::uint64_t, std::string, std::string>> cases = {
      {0, "", "Unsupported standalone RPC command: 0"},
      {3, "", "Unsupported standalone RPC command: 3"},
      {29, "", "Unsupported standalone RPC command: 29"},
      {58, "", "Unsupported standalone RPC command: 58"},
      {255, "", "Unsupported standalone RPC command: 255"},
      {9, "-7", "Invalid block number"},
      {9, " 7", "Invalid block number"},
      {9, "7 ", "Invalid block number"},
      {9, "", "Invalid block number"},
      {9, "4294967296", "Invalid block number"},
      {12, "x", "Invalid torrent block number"},
      {10, hex_of(31) + "a", "Invalid block hash: Odd number of digits"},
      {10, "zz" + hex_of(31), "Invalid block hash: Invalid character 'z' at position 0"},
      {10, hex_of(33), "Block hash must decode to 32 bytes"},
      {14, hex_of(665), "Signature has the wrong byte length"},
      {16, std::string(40, 'a') + ".Vekt", "Invalid wallet address"},
      {16, " " + addr(), "Invalid wallet address"},
      {16, "abcdefghijklmnopqrst.vekt", "Invalid wallet address"},
      {25, std::string(65536, 'm') + "|" + addr() + "|" + hex_of(666), "Signed message is too long"},
      {26, "203.0.113.5:80|" + hex_of(666), "Invalid IP address"},
      {26, "203.0.113.5", "Server owner IP command input must be ip|signature"},
      {35, "   ", "Token name cannot be empty"},
      {35, std::string(20, 'x'), "Token name must be 15 bytes or less"},
      {36, "Lamp", "NFT lookup input must be name|series"},
      {36, "|7", "NFT name cannot be empty"},
      {36, "Lamp|", "Invalid NFT series"},
      {36, std::string(16, 'x') + "|7", "NFT name must be 15 bytes or less"},
      {38, addr() + "|" + key, "Wallet registration input must be short|public_key|signature"},
      {38, addr() + "|" + key + "|" + hex_of(665), "Wallet registration signature must decode to 666 bytes"},
      {38, addr() + "|" + hex_of(897) + "|" + hex_of(666), "Invalid wallet registration public key"},
      {45, "ab1.vekt", "Invalid vanity address"},
      {45, "abc-def.vekt", "Invalid vanity address"},
      {45, "abcdefghijklmnopqrstu.vekt", "Invalid vanity address"},
      {45, "abcdefghijklmnopqrst.xyz", "Invalid vanity address"},
      {47, addr() + "|1|2|3|4", "Marketing campaign history input must be advertiser|campaign|skip|limit"},
      {47, addr() + "|18446744073709551616|0|10", "Invalid campaign id"},
      {52, hex_of(32) + "|" + std::string(51, 'k') + "|" + addr(), "Data key must be 50 bytes or less"},
      {52, hex_of(32) + "|  |" + addr(), "Data key cannot be empty. Use all to price every key for this address."},
      {53, hex_of(32) + "|all|" + addr() + "|", "Storage lookup payment must be a type 2 transfer transaction"},
      {53, hex_of(32) + "|all|" + addr() + "|03" + hex_of(749), "Storage lookup payment must be a type 2 transfer transaction"},
      {53, hex_of(32) + "|all|" + addr() + "|02" + hex_of(700), "Storage lookup payment must be a whole 750-byte transfer record"},
      {8, "{not json", "Failed to build broadcast request: Invalid JSON format"},
      {8, "{}", "Failed to build broadcast request: Missing txtype."},
  };
  for (const auto& [command, input, text] : cases) {
    const auto frame = build_request(command, kId, input);
    ASSERT_FALSE(frame.has_value()) << command << " " << input.substr(0, 80);
    EXPECT_EQ(frame.error(), text) << command;
  }
}

}  // namespace
}  // namespace tarnwickfell::client
