// The ban and unban tools against the real request server with the real peer
// reputation (the owner's wallet is the node's), and the average block time
// meter over block files in a folder.
#include "support/no_upkeep.hpp"
#include <gtest/gtest.h>

#include <fstream>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "client/scripted_node.hpp"
#include "client/tool_wallet.hpp"
#include "peers/reputation.hpp"
#include "rpc/server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool_process.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

// A wallet that is not the node's.
const std::filesystem::path& stranger_wallet() {
  // Both statics are set up once, on the first call. The folder is declared first because the
  // path's initializer writes the wallet into it. The wallet uses the same key text as the node's,
  // so a run with it gets past decryption and is refused by the node for its signature.
  static test::TempDir dir;
  static const std::filesystem::path path = [] {
    auto p = dir.path() / "stranger.wallet";
    EXPECT_TRUE(client::create_tool_wallet(kWalletKey, p));
    return p;
  }();
  return path;
}

TEST(PeerBanTools, TheOwnersSignedRequestChangesItsOwnNodesBlockList) {
  ASSERT_TRUE(g_in_namespace);
  // The same wallet file the tool opens in the "own" rows. Its public key is handed to the
  // reputation below, which makes it the owner.
  auto owner = client::load_saved_wallet(kWalletKey, wallet_path());
  ASSERT_TRUE(owner) << owner.error();
  rpc::testing::TestServer server;
  test::NoUpkeep upkeep;
  peers::Reputation reputation(server.io().get_executor(), server.chain.db, server.registry, upkeep,
                               *base::hex_decode(owner->public_key));
  // Set before the server starts, so the first request already finds the reputation in place.
  server.ctx.scorer = &reputation;
  server.start(kServerIp);
  // A configured node besides the own one: the signed request never goes there.
  client::test::ScriptedNode other({[](client::test::Peer&) {}}, kScriptedIp);
  // The address and port of the real server make it the tool's own node; the scripted one is
  // listed only as a peer.
  const Settings settings(SettingsValues{.piggyback = {other.endpoint()},
                                         .public_ip = kServerIp,
                                         .testnet_rpc_port = std::to_string(server.endpoint.port())});

  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::filesystem::path wallet;
    int status;
    std::string out, err;
    std::string ip;  // looked up in blocked_peers afterwards
    bool blocked;
  };
  const std::filesystem::path& own = wallet_path();
  const std::vector<Case> cases = {
      {"operator_ban_host", {" 203.0.113.9 "}, own, 0, "blocked\n", "", "203.0.113.9", true},
      {"operator_unban_host", {"203.0.113.9"}, stranger_wallet(), 1, "",
       "error: Only the node owner can unblock a peer\n", "203.0.113.9", true},
      {"operator_unban_host", {"203.0.113.9"}, own, 0, "unblocked\n", "", "203.0.113.9", false},
      {"operator_ban_host", {"203.0.113.10"}, stranger_wallet(), 1, "", "error: Only the node owner can block a peer\n",
       "203.0.113.10", false},
      // The node checks the signature over its own text of the address.
      {"operator_ban_host", {"2001:DB8::1"}, own, 1, "", "error: Only the node owner can block a peer\n",
       "2001:db8::1", false},
      {"operator_ban_host", {"::ffff:203.0.113.7"}, own, 1, "", "error: Only the node owner can block a peer\n",
       "203.0.113.7", false},
      {"operator_ban_host", {"2001:db8::1"}, own, 0, "blocked\n", "", "2001:db8::1", true},
      {"operator_unban_host", {"198.51.100.1"}, own, 0, "unblocked\n", "", "198.51.100.1", false},
      // Refused before any prompt or connection.
      {"operator_ban_host", {"node-a"}, own, 2, "Invalid IP address\n", "", "node-a", false},
      {"operator_ban_host", {}, own, 2, "Usage: ./operator_ban_host <ip>\n", "", "", false},
      {"operator_unban_host", {"1.2.3.4", "5.6.7.8"}, own, 2, "Usage: ./operator_unban_host <ip>\n", "", "", false},
  };
  for (const auto& c : cases) {
    const std::string what = c.tool + (c.args.empty() ? "" : " " + c.args[0]);
    const ToolRun r = run_tool(c.tool, c.args, settings.env(kWalletKey, c.wallet));
    EXPECT_EQ(r.status, c.status) << what << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // The usage rows have no address to look up.
    if (!c.ip.empty()) {
      // Asks the reputation itself, so a printed "blocked" without a real ban would fail.
      EXPECT_EQ(reputation.ban_of(c.ip).has_value(), c.blocked) << what;
    }
  }
  // Checked after all rows: neither successful nor refused requests reached the peer.
  EXPECT_EQ(other.accepted(), 0);

  // No own node in the settings: nothing is sent anywhere.
  const Settings no_own(SettingsValues{.piggyback = {other.endpoint()}, .public_ip = "not an address"});
  const ToolRun r = run_tool("operator_ban_host", {"203.0.113.9"}, no_own.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("failed to connect\n")) << r.err;
  EXPECT_EQ(other.accepted(), 0);
  // Stops serving before the reputation goes away: it is declared after the server and therefore
  // destroyed first, while the server's context still points to it.
  server.stop();
}

// A block file as the meter sees it: the stamp in the first four bytes, lowest byte first, then
// filler. A stamp of 130 begins 82 00 00 00 in hex.
base::Bytes stamp_bytes(std::uint32_t stamp, std::size_t size = 83) {
  base::Bytes b(size, 0xAB);
  base::Bytes le(4);
  base::store_le(le.data(), stamp);
  // Copies at most size bytes, so a size of 3 gives a file too short to hold a stamp without
  // writing past its end.
  std::copy(le.begin(), le.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, size)), b.begin());
  return b;
}

TEST(CadenceMeter, AveragesTheSortedStampsOfTheRangesBlockFiles) {
  const Settings settings(SettingsValues{});
  struct File {
    std::string name;
    base::Bytes bytes;
  };
  struct Case {
    std::vector<File> files;
    std::vector<std::string> args;  // start, stop (the folder is added)
    int status;
    std::string out, err;
  };
  // The average is the last sorted stamp minus the first, divided by the number of gaps: stamps
  // 43, 0 and 10 give 43 / 2 = 21.50, and 0, 1, 2, 4 give 4 / 3 = 1.33. In the row with mixed
  // names only 50, 80 and 70 count, giving 30 / 2 = 15.00; a single stray stamp of 1'000 would
  // change that. Fewer than two stamps leave no gap to average. 4294967296 is one more than 32
  // bits can hold, and with two bad heights the start is reported.
  const std::vector<Case> cases = {
      {{{"10.vekt", stamp_bytes(100)}, {"12.vekt", stamp_bytes(130)}}, {"10", "12"}, 0,
       "The average time between timestamps is 30.00 seconds.\n", ""},
      // Listing order does not matter; the gaps between heights do not either.
      {{{"3.vekt", stamp_bytes(43)}, {"1.vekt", stamp_bytes(0)}, {"2.vekt", stamp_bytes(10)}}, {"0", "9"}, 0,
       "The average time between timestamps is 21.50 seconds.\n", ""},
      {{{"1.vekt", stamp_bytes(100)}, {"2.vekt", stamp_bytes(100)}, {"3.vekt", stamp_bytes(100)}}, {"1", "3"}, 0,
       "The average time between timestamps is 0.00 seconds.\n", ""},
      {{{"1.vekt", stamp_bytes(0)}, {"2.vekt", stamp_bytes(1)}, {"3.vekt", stamp_bytes(2)}, {"4.vekt", stamp_bytes(4)}},
       {"+1", "4"}, 0, "The average time between timestamps is 1.33 seconds.\n", ""},
      // Heights written with "+" or a leading zero count; other names, other
      // letter cases, heights outside the range and short files do not.
      {{{"015.vekt", stamp_bytes(50)},
        {"+16.vekt", stamp_bytes(80)},
        {"17.VEKT", stamp_bytes(1'000)},
        {"18.vekt", stamp_bytes(1'000, 3)},
        {"19.vek", stamp_bytes(1'000)},
        {".vekt", stamp_bytes(1'000)},
        {"20.vekt", stamp_bytes(1'000)},
        {"14.vekt", stamp_bytes(1'000)},
        {"17.vekt", stamp_bytes(70, 4)}},
       {"15", "19"}, 0, "The average time between timestamps is 15.00 seconds.\n", ""},
      {{}, {"0", "100"}, 1, "Not enough data to calculate an average time difference.\n", ""},
      {{{"5.vekt", stamp_bytes(5)}}, {"0", "100"}, 1, "Not enough data to calculate an average time difference.\n", ""},
      {{{"1.vekt", stamp_bytes(1)}, {"2.vekt", stamp_bytes(2)}}, {"2", "1"}, 1,
       "Not enough data to calculate an average time difference.\n", ""},
      // A height that is no number is refused input.
      {{}, {"-1", "5"}, 2, "", "Error: invalid start block \"-1\": "},
      {{}, {"0", "4294967296"}, 2, "", "Error: invalid stop block \"4294967296\": "},
      {{}, {"12a", "x"}, 2, "", "Error: invalid start block \"12a\": "},
  };
  for (const auto& c : cases) {
    test::TempDir folder;
    for (const auto& f : c.files) {
      std::ofstream out(folder.path() / f.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
    }
    std::filesystem::create_directory(folder.path() / "16.vekt");  // a folder is no block file
    // Ranges that include 13 appear only in rows without a 1.vekt, so there the link points to
    // nothing. It must neither count as a block nor make the run fail.
    std::filesystem::create_symlink(folder.path() / "1.vekt", folder.path() / "13.vekt");
    auto args = c.args;
    args.push_back(folder.path().string());
    const ToolRun r = run_tool("cadence_meter", args, {{"SETTINGS_PATH", settings.file()}});
    const std::string what = c.args[0] + " " + c.args[1] + " with " + std::to_string(c.files.size()) + " files";
    EXPECT_EQ(r.status, c.status) << what << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    // Only the beginning is compared, because the refusal messages go on with a reason after the
    // colon.
    EXPECT_TRUE(r.err.starts_with(c.err)) << what << "\nerr: " << r.err;
  }

  // An unreadable folder is a failure with status 1, unlike the wrong argument count below, which
  // gives 2.
  const ToolRun missing = run_tool("cadence_meter", {"1", "2", (settings.folder() / "none").string()},
                                   {{"SETTINGS_PATH", settings.file()}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: cannot list folder ")) << missing.err;
  // Run with no settings at all, so the argument count has to be checked without them.
  const ToolRun usage = run_tool("cadence_meter", {"1", "2"}, {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "Usage: cadence_meter <start_block> <stop_block> <directory>\n");
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
