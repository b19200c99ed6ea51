// The torrent tools over a mined block written into a node's folders: the
// audit's check lines for the intact block and for a flipped byte in a
// transaction record or in the header, the miner key given or fetched, and
// swarm_peek (from a node serving the record) and swarm_extract (from disk)
// printing one document.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>

#include "base/hex.hpp"
#include "chain/address.hpp"
#include "chain/block.hpp"
#include "chain/keys.hpp"
#include "chain/torrent.hpp"
#include "client/scripted_node.hpp"
#include "store/save_fixture.hpp"
#include "tools/tool_process.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

using base::Bytes;
using client::test::answering;
using client::test::rule_key;
using namespace store::save_test;
using chain::Torrent;

constexpr std::uint32_t kHeight = 1;
constexpr std::uint64_t kDifficulty = ~std::uint64_t{0};  // every hash meets it

const chain::KeyPair& miner() { return rule_key(2); }
std::string miner_address() {
  return *chain::format_short_address(*chain::short_address_from_public_key(miner().public_key));
}

// A block mined by miner(): header, the miner's proof over the block hash,
// and real transfer records; and its torrent record.
struct MinedBlock {
  Bytes bytes;
  Torrent torrent;
  std::string hash;
};

MinedBlock mine() {
  chain::BlockRecord b;
  b.header = chain::new_vrf_block(
      chain::new_unmined_block(miner_address(), std::string(64, 'c'), 5'000'000, 1'700'000'000, 7));
  std::vector<chain::BlockTransaction> txs;
  for (int i = 0; i < 12; ++i) txs.push_back(transfer(kAlice, kBob, 1'000 + i, 2'500'000));
  b.transactions = std::move(txs);
  MinedBlock m;
  m.hash = chain::compute_block_hash(b.header);
  b.miner_proof = chain::sign_with_wallet_key(m.hash, client::test::private_hex(miner()));
  m.bytes = *chain::block_to_bytes(b);
  m.torrent = *chain::build_torrent(m.bytes, miner_address(), m.hash, std::string(64, 'c'), kDifficulty,
                                    b.header.unmined_block.timestamp);
  return m;
}

void write_file(const std::filesystem::path& path, base::ByteView bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The node's folders (settings) with the block and torrent files of kHeight.
struct NodeFolders {
  Settings settings;
  explicit NodeFolders(const MinedBlock& m, const Bytes& block, const SettingsValues& values = {})
      : settings(values) {
    write_file(settings.folder() / "blocks/testnet" / (std::to_string(kHeight) + ".vekt"), block);
    write_file(settings.folder() / "torrents/testnet" / (std::to_string(kHeight) + ".torrent"),
               chain::torrent_to_bytes(m.torrent));
  }
};

// The labels of the [FAILED] lines; every line checked for its width (the
// status of a piece line fills 87 characters after its label).
std::set<std::string> failed_lines(const std::string& out) {
  std::set<std::string> failed;
  std::size_t at = 0;
  while (at < out.size()) {
    const auto end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (line.empty()) break;  // the verdict follows the empty line
    const auto label_end = line.find(": ");
    EXPECT_EQ(line.size(), line.starts_with("piece ") ? label_end + 2 + 87 : 107u) << line;
    if (line.ends_with("[FAILED]")) failed.insert(line.substr(0, label_end + 1));
    EXPECT_TRUE(line.ends_with("[PASSED]") || line.ends_with("[FAILED]")) << line;
  }
  return failed;
}

std::string piece_label(const Torrent& t, std::size_t offset) {
  return "piece " + std::to_string(offset / t.info.piece_length + 1) + " hash check:";
}

TEST(SwarmHeaderAudit, FailsExactlyTheChecksAFlippedByteTouches) {
  ASSERT_TRUE(g_in_namespace);
  const MinedBlock m = mine();
  ASSERT_GT(m.torrent.info.pieces.size(), 1u) << "the block should span several pieces";
  const std::string key = base::hex_lower(miner().public_key);
  const std::string other_key = base::hex_lower(rule_key(3).public_key);

  Bytes record_flipped = m.bytes;
  const std::size_t record_byte = m.bytes.size() - 100;  // inside the last transfer record
  record_flipped[record_byte] ^= 0x01;
  Bytes header_flipped = m.bytes;
  header_flipped[0] ^= 0x01;  // the header's time stamp

  struct Case {
    std::string what;
    Bytes block;
    std::vector<std::string> key_args;
    std::set<std::string> failed;
  };
  const std::vector<Case> cases = {
      {"intact", m.bytes, {key}, {}},
      // The record's piece and the whole-block digest; the header is untouched.
      {"transaction record byte", record_flipped, {key}, {piece_label(m.torrent, record_byte), "block hash check:"}},
      // The time stamp differs from the record's, so the header hashes to
      // another value: the proof and the fold no longer fit it.
      {"header time stamp byte",
       header_flipped,
       {key},
       {"timestamp match:", "block header hash check:", "VRF validation check:", "VRF Proof check:",
        piece_label(m.torrent, 0), "block hash check:"}},
      // A key given by hand must be the key of the header's miner.
      {"another wallet's key", m.bytes, {other_key}, {"VRF Proof check:"}},
      {"hex that is no key", m.bytes, {"abcd"}, {"VRF Proof check:"}},
  };
  for (const Case& c : cases) {
    const NodeFolders node(m, c.block);
    std::vector<std::string> args{std::to_string(kHeight)};
    args.insert(args.end(), c.key_args.begin(), c.key_args.end());
    const ToolRun r = run_tool("swarm_header_audit", args, {{"SETTINGS_PATH", node.settings.file()}});
    EXPECT_EQ(failed_lines(r.out), c.failed) << c.what << "\n" << r.out << r.err;
    const bool validated = c.failed.empty();
    EXPECT_EQ(r.status, validated ? 0 : 1) << c.what;
    EXPECT_TRUE(r.out.ends_with(validated ? "\nBlock 1 fully validated.\n" : "\nBlock 1 FAILED validation.\n"))
        << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("timestamp match: "), std::string::npos) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(SwarmHeaderAudit, FetchesTheMinersKeyFromTheRegistry) {
  ASSERT_TRUE(g_in_namespace);
  const MinedBlock m = mine();
  const auto address = *chain::short_address_from_public_key(miner().public_key);
  Bytes record(address.begin(), address.end());
  record.insert(record.end(), miner().public_key.begin(), miner().public_key.end());
  Bytes forged(address.begin(), address.end());  // the miner's address with another wallet's key
  forged.insert(forged.end(), rule_key(3).public_key.begin(), rule_key(3).public_key.end());

  // A node of today answers the lookup's one-entry page (command 59).
  auto page = [](const Bytes& entry) {
    Bytes p{0};
    p.insert(p.end(), entry.begin(), entry.end());
    return p;
  };
  client::test::ScriptedNode node({answering(page(record))}, kScriptedIp);
  const NodeFolders folders(m, m.bytes, SettingsValues{.piggyback = {node.endpoint()}});
  ToolRun r = run_tool("swarm_header_audit", {"+1"}, folders.settings.env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(failed_lines(r.out).empty()) << r.out;

  client::test::ScriptedNode forging({answering(page(forged))}, kScriptedIp);
  const NodeFolders forged_folders(m, m.bytes, SettingsValues{.piggyback = {forging.endpoint()}});
  r = run_tool("swarm_header_audit", {"1"}, forged_folders.settings.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Registry returned an invalid public key for " + miner_address() + "\n");
}

TEST(SwarmHeaderAudit, RefusesBeforeAnyCheckLine) {
  const MinedBlock m = mine();
  Bytes short_block(m.bytes.begin(), m.bytes.begin() + chain::kEmptyBlockSize - 1);
  const NodeFolders node(m, m.bytes);
  const NodeFolders short_node(m, short_block);
  const std::string key = base::hex_lower(miner().public_key);
  struct Case {
    const NodeFolders* node;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {&node, {}, 2, "Usage: swarm_header_audit <block_number> [miner_public_key_hex]\n"},
      {&node, {"1", key, "x"}, 2, "Usage: swarm_header_audit <block_number> [miner_public_key_hex]\n"},
      {&node, {" 1", key}, 2, "Block number must be an integer.\n"},
      {&node, {"-1", key}, 2, "Block number must be an integer.\n"},
      {&node, {"4294967296", key}, 2, "Block number must be an integer.\n"},
      {&node, {"1", "not hex"}, 2, "Error: supplied miner public key is invalid.\n"},
      {&node, {"2", key}, 1, "Error: cannot open torrent file '" + (node.settings.folder() / "torrents/testnet/2.torrent").string() + "'\n"},
      {&short_node, {"1", key}, 1, "Error: block file is shorter than the complete header.\n"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool("swarm_header_audit", c.args, {{"SETTINGS_PATH", c.node->settings.file()}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(TorrentDocument, PeekFromANodeAndExtractFromDiskPrintTheSameDocument) {
  ASSERT_TRUE(g_in_namespace);
  const MinedBlock m = mine();
  client::test::ScriptedNode node({answering(chain::torrent_to_bytes(m.torrent))}, kScriptedIp);
  const NodeFolders folders(m, m.bytes, SettingsValues{.piggyback = {node.endpoint()}});

  const ToolRun peek = run_tool("swarm_peek", {"1"}, folders.settings.env());
  ASSERT_EQ(peek.status, 0) << peek.err;
  const ToolRun extract = run_tool("swarm_extract", {"1"}, {{"SETTINGS_PATH", folders.settings.file()}});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(peek.out, extract.out);
  EXPECT_EQ(extract.out, base::json::to_pretty(chain::torrent_to_json(m.torrent)) + "\n");
  EXPECT_NE(extract.out.find("  \"mined_by\": \"" + miner_address() + "\"\n}\n"), std::string::npos) << extract.out;
  EXPECT_NE(extract.out.find("\"pieces\": [\n      {\n        \"1\": \""), std::string::npos) << extract.out;
}

TEST(TorrentDocument, ExtractReadsTheHeightAsANumberAndReportsWhatItCannotPrint) {
  const MinedBlock m = mine();
  const NodeFolders node(m, m.bytes);
  const auto torrents = node.settings.folder() / "torrents/testnet";
  write_file(torrents / "2.torrent", Bytes(110, 0));
  Bytes bad_index = chain::torrent_to_bytes(m.torrent);
  bad_index[chain::kTorrentCurrentFixedSize - 22] = 0;  // the first piece entry's index
  write_file(torrents / "3.torrent", bad_index);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string document = base::json::to_pretty(chain::torrent_to_json(m.torrent)) + "\n";
  const std::vector<Case> cases = {
      {{"007"}, 0, document, ""},  // block 7's file, a copy of block 1's
      {{"+1"}, 0, document, ""},
      {{"2"}, 1, "", "Failed to parse torrent: Invalid Torrent Byte Count\n"},
      {{"3"}, 1, "", "Failed to parse torrent: Invalid Torrent piece index order\n"},
      {{"9"}, 1, "", "Torrent file not found: " + (torrents / "9.torrent").string() + "\n"},
      {{"../1"}, 2, "Please enter a valid number\n", ""},
      {{"--config"}, 2, "Please enter a valid number\n", ""},
      {{}, 2, "", "Usage: swarm_extract <block_number>\n"},
  };
  std::filesystem::copy_file(torrents / "1.torrent", torrents / "7.torrent");
  // Arguments after the height reach the settings reader: --config wins over SETTINGS_PATH.
  const ToolRun configured = run_tool("swarm_extract", {"1", "--config", node.settings.file()},
                                      {{"SETTINGS_PATH", (node.settings.folder() / "none.ini").string()}});
  EXPECT_EQ(configured.status, 0) << configured.err;
  EXPECT_EQ(configured.out, document);
  for (const Case& c : cases) {
    const ToolRun r = run_tool("swarm_extract", c.args, {{"SETTINGS_PATH", node.settings.file()}});
    const std::string what = c.args.empty() ? "no argument" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// The audit's report is its result: one that cannot be written is no audit.
TEST(SwarmHeaderAudit, AReportThatCannotBeWrittenIsNoVerdict) {
  ASSERT_TRUE(g_in_namespace);
  const MinedBlock m = mine();
  const NodeFolders node(m, m.bytes);
  for (const auto sink : {Stdout::DevFull, Stdout::Closed}) {
    const ToolRun r = run_tool("swarm_header_audit", {"1", base::hex_lower(miner().public_key)},
                               {{"SETTINGS_PATH", node.settings.file()}}, {}, {}, sink);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Failed to write to stdout: "), std::string::npos) << r.err;
  }
}

// What stands in a chain file's place may be anything: each is refused
// before it is read, within a small memory (a FIFO would hold the open for
// ever, /dev/zero and a sparse file of 3 GB would be read whole).
TEST(ChainFileTools, RefuseAFifoADeviceAndAHugeFileInAChainFilesPlace) {
  const MinedBlock m = mine();
  const std::string key = base::hex_lower(miner().public_key);
  struct Hostile {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    std::string text;  // in the refusal
  };
  const std::vector<Hostile> hostile = {
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, " is a FIFO, not a "},
      {"a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       " is a device, not a "},
      {"a 3 GB sparse file",
       [](const std::filesystem::path& p) {
         std::ofstream(p).close();
         std::filesystem::resize_file(p, std::uintmax_t{3} << 30);
       },
       " is larger than "},
  };
  struct Place {
    std::string tool;
    std::vector<std::string> args;
    std::string file;  // under the settings folder
  };
  const std::vector<Place> places = {
      {"swarm_extract", {"1"}, "torrents/testnet/1.torrent"},
      {"swarm_header_audit", {"1", key}, "torrents/testnet/1.torrent"},
      {"swarm_header_audit", {"1", key}, "blocks/testnet/1.vekt"},
  };
  for (const Place& place : places) {
    // The tool's own peak with the file missing: what a refusal costs before
    // any byte of the file is read (a sanitizer build starts far larger).
    long baseline_kb = 0;
    {
      const NodeFolders node(m, m.bytes);
      std::filesystem::remove(node.settings.folder() / place.file);
      baseline_kb = run_tool(place.tool, place.args, {{"SETTINGS_PATH", node.settings.file()}}).max_rss_kb;
    }
    for (const Hostile& h : hostile) {
      const NodeFolders node(m, m.bytes);
      const auto path = node.settings.folder() / place.file;
      std::filesystem::remove(path);
      h.make(path);
      const ToolRun r = run_tool(place.tool, place.args, {{"SETTINGS_PATH", node.settings.file()}});
      const std::string what = place.tool + " with " + h.what + " as " + place.file;
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_NE(r.err.find("Error: cannot read "), std::string::npos) << what << "\n" << r.err;
      EXPECT_NE(r.err.find(h.text), std::string::npos) << what << "\n" << r.err;
      EXPECT_LT(r.max_rss_kb, baseline_kb + 50 * 1024) << what;
    }
  }
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
