// A server restart in the middle of a run is survived by the one
// reconnection of execute_with_reconnect. The test restarts a private
// cluster of its own, never the shared one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixture.hpp"
#include "mempool/inserts.hpp"
#include "mempool/lookups.hpp"
#include "records.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::mempool {
namespace {

// A cluster started with scripts/pg-cluster in a folder of the test's own.
class PrivateCluster {
 public:
  PrivateCluster() {
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
    dir_ = (tmp_ / "pg").string();
    std::string env = (tmp_ / "env").string();
    started_ = std::system((script() + " start " + dir_ + " > " + env).c_str()) == 0;
    std::ifstream in(env);
    for (std::string line; std::getline(in, line);) {
      constexpr std::string_view kPort = "export TARNWICKFELL_TEST_PGPORT=";
      if (line.starts_with(kPort)) port_ = line.substr(kPort.size());
    }
  }
  ~PrivateCluster() { [[maybe_unused]] int r = std::system((script() + " stop " + dir_).c_str()); }

  bool started() const { return started_ && !port_.empty(); }
  ConnectionSettings settings() const {
    ConnectionSettings s;
    s.port = static_cast<std::uint16_t>(std::stoi(port_));
    s.user = "postgres";
    s.password = "tarnwickfell-test";
    s.dbname = "postgres";
    return s;
  }
  bool pg_ctl(const std::string& action) const {
    std::string cmd = "bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1); ";
    cmd += "if [ \"$(id -u)\" -eq 0 ]; then run='runuser -u postgres --'; else run=; fi; ";
    cmd += "$run \"$bin/pg_ctl\" -D " + dir_ + "/data -m fast -w " + action + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  static std::string script() { return TW_SOURCE_DIR "/scripts/pg-cluster"; }
  test::TempDir tmp_;
  std::string dir_, port_;
  bool started_ = false;
};

TEST(MempoolReconnect, ServerRestartIsSurvivedByOneReconnection) {
  // Runs where the shared cluster runs (scripts/test), with a cluster of its own.
  TW_REQUIRE_POSTGRES(server);
  (void)server;
  PrivateCluster cluster;
  ASSERT_TRUE(cluster.started());
  MempoolClientSlot slot(cluster.settings());
  ASSERT_TRUE(prepare_mempool(slot));
  ASSERT_TRUE(insert_transfer_mempool(slot, testing::transfer(1)));
  auto before = *slot.get_mempool_client();

  ASSERT_TRUE(cluster.pg_ctl("restart"));
  // The lookups do not reconnect: they fail with a closed-connection error.
  auto lookup = pending_contract_payback(slot, testing::hash_text(1));
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(is_connection_closed_error(lookup.error())) << lookup.error().text;
  EXPECT_TRUE(before->connection_lost());

  auto marked = slot.execute_with_reconnect("UPDATE transfer SET processed = true WHERE id = $1", {Param::int8(1)});
  ASSERT_TRUE(marked) << marked.error().text;
  EXPECT_EQ(*marked, 1u);
  EXPECT_NE(*slot.get_mempool_client(), before);
  EXPECT_TRUE(pending_contract_payback(slot, testing::hash_text(1)));

  // With the server gone the reconnection fails, and its error is returned.
  ASSERT_TRUE(cluster.pg_ctl("stop"));
  auto failed = slot.execute_with_reconnect("SELECT 1", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text.rfind("Failed to connect to Postgres: ", 0), 0u) << failed.error().text;
}

}  // namespace
}  // namespace tarnwickfell::mempool
