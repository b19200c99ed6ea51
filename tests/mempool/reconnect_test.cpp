// A server restart in the middle of a run is survived by the one
// reconnection of every mempool statement. The test restarts a private
// cluster of its own, never the shared one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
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

// Every statement of submissions and lookups reconnects once after a server
// restart, as selection and marking do: none fails for the restart.
TEST(MempoolReconnect, ServerRestartIsSurvivedByOneReconnection) {
  // Runs where the shared cluster runs (scripts/test), with a cluster of its own.
  TW_REQUIRE_POSTGRES(server);
  (void)server;
  PrivateCluster cluster;
  ASSERT_TRUE(cluster.started());
  MempoolClientSlot slot(cluster.settings());
  ASSERT_TRUE(prepare_mempool(slot));
  ASSERT_TRUE(insert_transfer_mempool(slot, testing::transfer(1)));

  struct Case {
    std::string name;
    std::function<std::optional<std::string>()> statement;  // the failure's text, if any
  };
  auto text = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    return r.error().text;
  };
  const std::vector<Case> cases = {
      {"submission", [&] { return text(insert_transfer_mempool(slot, testing::transfer(2))); }},
      {"pending payback", [&] { return text(pending_contract_payback(slot, testing::hash_text(1))); }},
      {"already pending", [&] { return text(mempool_already_pending(slot, testing::signature(1), base::Bytes{1})); }},
      {"row count", [&] { return text(pending_row_count(slot)); }},
      {"marking", [&] {
         return text(slot.execute_with_reconnect("UPDATE transfer SET processed = true WHERE id = $1", {Param::int8(1)}));
       }},
  };
  for (const Case& c : cases) {
    auto before = *slot.get_mempool_client();
    ASSERT_TRUE(cluster.pg_ctl("restart")) << c.name;
    EXPECT_EQ(c.statement(), std::nullopt) << c.name;
    EXPECT_TRUE(before->connection_lost()) << c.name;
    EXPECT_NE(*slot.get_mempool_client(), before) << c.name;
  }
  EXPECT_EQ(*pending_row_count(slot), 2u);

  // With the server gone the reconnection fails, and its error is returned:
  // the count is an error, never a zero.
  ASSERT_TRUE(cluster.pg_ctl("stop"));
  auto failed = slot.execute_with_reconnect("SELECT 1", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text.rfind("Failed to connect to Postgres: ", 0), 0u) << failed.error().text;
  auto count = pending_row_count(slot);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text.rfind("Failed to connect to Postgres: ", 0), 0u) << count.error().text;
}

}  // namespace
}  // namespace tarnwickfell::mempool
