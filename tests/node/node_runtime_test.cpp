// The node's main routine over a real PostgreSQL mempool and a real chain
// database: it starts, its request server answers a tool, mining is
// released when no bootstrap peer takes over, a lone node mines nothing,
// and the stop ends it; start-up failures end it with their texts.
#include <gtest/gtest.h>

#include <thread>

#include "config/network_paths.hpp"
#include "mempool/fixture.hpp"
#include "mining/mining_fixture.hpp"
#include "node/node_runtime.hpp"
#include "log_capture.hpp"
#include "node_fixture.hpp"
#include "rpc/server_fixture.hpp"
#include "store/chain_height.hpp"
#include "store/chain_state.hpp"
#include "store/save_journal.hpp"
#include "support/eventually.hpp"

namespace tarnwickfell::node {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RuntimeSources sources_for(const fs::path& settings, store::NodeFlags& flags) {
  auto load = [settings] { return config::load_settings_file(settings); };
  return RuntimeSources{.load_settings = load,
                        .network_paths = [load] { return config::network_paths_with([load] { return *load(); }); },
                        .flags = &flags,
                        .io_threads = 2,
                        .verification_workers = 2};
}

// Waits until something accepts on 127.0.0.1:port (twenty seconds at most).
bool accepts(std::uint16_t port) {
  for (int i = 0; i < 400; ++i) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A node routine run on a thread of its own until stop().
class RunningNode {
 public:
  RunningNode(const RuntimeSources& sources, NodeWallet wallet)
      : thread_([this, sources, wallet] { ended_ = run_node_runtime(NodeRunContext{wallet, stop_.get_token(), false}, sources); }) {}
  ~RunningNode() { stop(); }
  std::expected<void, std::string> stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
    return ended_;
  }

 private:
  std::stop_source stop_;
  std::expected<void, std::string> ended_;
  std::thread thread_;
};

// With or without bootstrap peers configured: no peer takes over (none
// answers), so the routine itself releases mining.
class NodeRuntimeStart : public ::testing::TestWithParam<int> {};

TEST_P(NodeRuntimeStart, ServesToolsReleasesMiningAndStops) {
  TW_REQUIRE_POSTGRES(server);
  test::ScratchDatabase db(server);
  test::TempDir dir;
  const std::uint16_t port = test::free_tcp_port();
  const fs::path settings = test::write_node_settings(
      dir.path(), {.postgres = &server, .dbname = db.name(), .port = port, .listen_ip = "127.0.0.1", .outgoing = GetParam()});
  test::LogCapture log;
  store::NodeFlags flags;
  flags.mining_paused = true;  // as the start-up leaves them
  const auto sources = sources_for(settings, flags);
  RunningNode node(sources, mining::testing::miner_wallet(0));

  ASSERT_TRUE(accepts(port));
  rpc::testing::ToolClient tool({asio::ip::make_address("127.0.0.1"), port});
  auto height = tool.call(static_cast<std::uint8_t>(protocol::CommandCode::block_height));
  ASSERT_TRUE(height);
  EXPECT_EQ(*height, rpc::testing::le32(0));
  // The routine serves tools before its bootstrap step ends: mining is
  // released once that step has found no peer, which under load can come
  // after the first reply.
  test::eventually([&] { return flags.mode() == store::NodeMode::Normal && !flags.mining_paused.load(); });
  EXPECT_EQ(flags.mode(), store::NodeMode::Normal);
  EXPECT_FALSE(flags.mining_paused.load());
  for (const std::string line : {"Creating or validating PostgreSQL mempool tables.", "PostgreSQL mempool tables are ready."})
    EXPECT_TRUE(log.sink().has("INFO [tarnwickfell::startup::node_runtime] " + line)) << line;
  EXPECT_EQ(log.sink().has("INFO [tarnwickfell::startup::connections] " + std::string(kSkipBootstrapText)),
            GetParam() == 0);

  // The mempool was prepared: its tables exist, empty.
  mempool::MempoolClientSlot probe(mempool::testing::settings_for(server, db.name()));
  ASSERT_TRUE(probe.connect_mempool());
  auto rows = probe.query_with_reconnect("SELECT count(*) FROM transfer", {});
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->integer(0, 0), 0);

  const auto started = std::chrono::steady_clock::now();
  auto ended = node.stop();
  EXPECT_TRUE(ended) << ended.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // No ready miner peer: not even genesis was mined.
  const config::NetworkPaths paths = sources.network_paths();
  EXPECT_FALSE(fs::exists(fs::path(paths.block_dir) / "0.vekt"));
}

INSTANTIATE_TEST_SUITE_P(OutgoingConnections, NodeRuntimeStart, ::testing::Values(0, 8));

// A genesis save killed after its block file was written: the start takes it
// back before anything reads the chain, so the torn file never counts as block 0.
TEST(NodeRuntimeRecovery, AnInterruptedSaveIsTakenBackBeforeTheChainIsRead) {
  TW_REQUIRE_POSTGRES(server);
  test::ScratchDatabase db(server);
  test::TempDir dir;
  const std::uint16_t port = test::free_tcp_port();
  const fs::path settings = test::write_node_settings(
      dir.path(), {.postgres = &server, .dbname = db.name(), .port = port, .listen_ip = "127.0.0.1", .outgoing = 0});
  store::NodeFlags flags;
  const auto sources = sources_for(settings, flags);
  const config::NetworkPaths paths = sources.network_paths();
  const fs::path block_zero = fs::path(paths.block_dir) / "0.vekt";
  fs::path journal;
  {
    auto chain = store::ChainState::open(paths);
    ASSERT_TRUE(chain) << chain.error();
    fs::create_directories(paths.block_dir);
    journal = store::save_journal_path(chain->db);
    auto sequence = store::read_save_sequence(chain->db);
    ASSERT_TRUE(sequence) << sequence.error();
    auto begun = store::SaveJournal::begin(
        journal, store::SaveIntent{.height = 0, .sequence = *sequence + 1, .block_file = block_zero,
                                   .torrent_folder = paths.torrent_dir, .undo = false});
    ASSERT_TRUE(begun) << begun.error();
    test::write_file(block_zero, "torn");
  }
  test::LogCapture log;
  {
    RunningNode node(sources, mining::testing::miner_wallet(0));
    ASSERT_TRUE(accepts(port));
    auto ended = node.stop();
    EXPECT_TRUE(ended) << ended.error();
  }
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(block_zero));
  EXPECT_TRUE(log.sink().has("INFO [tarnwickfell::startup::node_runtime] Recovered the interrupted save of block 0: taken back"));
}

TEST(NodeRuntimeFailures, AnUnreachableMempoolEndsTheStartWithItsText) {
  test::TempDir dir;
  test::PostgresServer nowhere{.host = "127.0.0.1", .socket_dir = {}, .port = std::to_string(test::free_tcp_port()),
                               .user = "postgres", .password = "x", .data_dir = {}};
  const fs::path settings = test::write_node_settings(dir.path(), {.postgres = &nowhere, .dbname = "none", .port = 9001, .listen_ip = {}, .outgoing = 0});
  store::NodeFlags flags;
  auto ended = run_node_runtime(NodeRunContext{mining::testing::miner_wallet(0), {}, false}, sources_for(settings, flags));
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().starts_with("Failed to connect to Postgres")) << ended.error();
  EXPECT_EQ(flags.mode(), store::NodeMode::Starting);  // nothing released
}

TEST(NodeRuntimeFailures, NoMempoolPasswordStopsTheProcess) {
  test::TempDir dir;
  const fs::path settings = test::write_node_settings(dir.path());
  EXPECT_EXIT(
      {
        store::NodeFlags flags;
        (void)run_node_runtime(NodeRunContext{mining::testing::miner_wallet(0), {}, false}, sources_for(settings, flags));
      },
      ::testing::ExitedWithCode(1), "Postgres password must be set in settings.ini");
}

}  // namespace
}  // namespace tarnwickfell::node
