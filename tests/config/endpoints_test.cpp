// Node endpoint texts, bootstrap-peer parsing and the public address test.
#include "config/endpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace tarnwickfell::config {
namespace {

struct PeerCase {
  std::string text;
  std::string default_port;
  std::optional<PeerEndpoint> want;
};

TEST(ParsePeerEndpointTest, Table) {
  using P = PeerEndpoint;
  for (const auto& c : std::vector<PeerCase>{
           {"  203.0.113.7 \t", "9001", P{"203.0.113.7", 9001}},
           {"203.0.113.7:8000", "9001", P{"203.0.113.7", 8000}},
           {"[2001:db8::1]:8000", "9001", P{"2001:db8::1", 8000}},
           {"[2001:DB8:0:0::1]:8000", "9001", P{"2001:db8::1", 8000}},  // canonical form
           {"2001:db8::1", "9001", P{"2001:db8::1", 9001}},
           {"2001:0db8:0000:0000:0000:0000:0000:0001", "9001", P{"2001:db8::1", 9001}},
           {"::ffff:198.51.100.1", "9001", P{"::ffff:198.51.100.1", 9001}},
           {"[2001:db8::1]:abc", "9001", P{"2001:db8::1", 9001}},
           {"[2001:db8::1]", "9001", P{"2001:db8::1", 9001}},
           {"[2001:DB8::1]", "9001", P{"2001:DB8::1", 9001}},  // between brackets: unchecked
           {"[2001:db8::1", "9001", std::nullopt},
           {"[fe80::1%2]:8000", "9001", P{"fe80::1", 8000}},
           {"node-a:8000", "9001", P{"node-a", 8000}},
           {"node-a:80x", "9001", std::nullopt},
           {"node-a:", "9001", std::nullopt},
           {"node-a:+80", "9001", P{"node-a", 80}},
           {"node-a", "9001", P{"node-a", 9001}},
           {"a:b:8000", "9001", P{"a:b:8000", 9001}},
           {"", "9001", std::nullopt},
           {" \t ", "9001", std::nullopt},
           {"203.0.113.7", "70000", std::nullopt},
           {"203.0.113.7", "", std::nullopt},
           {"node-a:8000", "x", std::nullopt},
           {"203.0.113.7:8000", "+9001", P{"203.0.113.7", 8000}},
       }) {
    EXPECT_EQ(parse_peer_endpoint(c.text, c.default_port), c.want) << "'" << c.text << "' / " << c.default_port;
  }
}

TEST(IpAddressTextTest, Canonical) {
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"::", "::"},
           {"::1", "::1"},
           {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
           {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // first of two equal runs
           {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // a single zero group stays
           {"::1.2.3.4", "::102:304"},
           {"ABCD::", "abcd::"},
           {"010.1.1.1", ""},  // leading zeros are not an IPv4 address
       }) {
    auto ip = parse_ip_address(in);
    if (want.empty()) {
      EXPECT_FALSE(ip) << in;
    } else {
      ASSERT_TRUE(ip) << in;
      EXPECT_EQ(ip_address_text(*ip), want) << in;
    }
  }
}

TEST(IpIsPublicTest, Table) {
  for (auto [text, want] : std::vector<std::pair<std::string, bool>>{
           {"0.0.0.0", false},         {"0.1.2.3", true},          {"127.0.0.1", false},
           {"127.255.255.255", false}, {"10.0.0.1", false},        {"11.0.0.1", true},
           {"172.15.0.1", true},       {"172.16.0.1", false},      {"172.31.255.255", false},
           {"172.32.0.1", true},       {"192.168.1.1", false},     {"192.169.0.1", true},
           {"169.254.0.1", false},     {"100.63.255.255", true},   {"100.64.0.1", false},
           {"100.127.255.255", false}, {"100.128.0.1", true},      {"224.0.0.1", false},
           {"239.255.255.255", false}, {"240.0.0.1", true},        {"255.255.255.254", true},
           {"255.255.255.255", false}, {"198.18.0.1", true},       {"203.0.113.7", true},
           {"::", false},              {"::1", false},             {"::2", true},
           {"fc00::1", false},         {"fd00::1", false},         {"fe00::1", true},
           {"fe80::1", false},         {"febf::1", false},         {"fec0::1", true},
           {"ff02::1", false},         {"2001:db8::1", true},
           // IPv4-mapped addresses follow the IPv4 rule.
           {"::ffff:10.0.0.1", false}, {"::ffff:127.0.0.1", false}, {"::ffff:0.0.0.0", false},
           {"::ffff:203.0.113.7", true},
           // IPv4-compatible addresses stay under the IPv6 rule.
           {"::10.0.0.1", true},
       }) {
    auto ip = parse_ip_address(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(ip_is_public(*ip), want) << text;
  }
}

TEST(NodeEndpointsTest, JoinSettingTexts) {
  NodeSettings s;
  s.public_ip = "2001:db8::5";
  s.listen_ip = "0.0.0.0";
  s.rpc_port = "8000";
  s.testnet_rpc_port = "9001";
  LocalEndpoint local = local_endpoint_from(s);
  EXPECT_EQ(local.public_ip, "2001:db8::5");
  EXPECT_EQ(local.port, "9001");
  EXPECT_EQ(local.endpoint, "2001:db8::5:9001");  // no brackets added
  EXPECT_EQ(listen_endpoint_from(s), "0.0.0.0:9001");
}

TEST(NodeEndpointsTest, FromTheSettingsFile) {
  test::TempDir dir;
  test::write_file(dir / "settings.ini",
                   "[Settings]\nPUBLIC_IP = 198.18.0.7\nRPC_PORT = 8000\nTESTNET_RPC_PORT = 9007\n"
                   "OUTGOING_CONNECTIONS = 1\nINCOMING_CONNECTIONS = 1\n"
                   "[Paths]\nBLOCK_PATH = b\nTORRENT_PATH = t\nDB_PATH = d\nWALLET_PATH = w\n"
                   "WALLET_NAME = x\nBALANCE_SHEET = s\n[Piggyback]\n[Postgres-Testnet]\nuser = u\ndbname = d\n");
  std::optional<std::string> old;
  if (const char* v = std::getenv("SETTINGS_PATH")) old = v;
  ::setenv("SETTINGS_PATH", (dir / "settings.ini").c_str(), 1);
  EXPECT_EQ(listen_endpoint_from_settings(), "0.0.0.0:9007");
  EXPECT_EQ(local_endpoint_from_settings().endpoint, "198.18.0.7:9007");
  ::setenv("SETTINGS_PATH", (dir / "absent.ini").c_str(), 1);
  EXPECT_DEATH(listen_endpoint_from_settings(), "Failed to load settings");
  if (old) {
    ::setenv("SETTINGS_PATH", old->c_str(), 1);
  } else {
    ::unsetenv("SETTINGS_PATH");
  }
}

}  // namespace
}  // namespace tarnwickfell::config
