// database_provision as root against a fresh cluster of its own making in a
// temporary folder, on a port of its own: two runs, the role and database
// they leave, the login of the printed settings, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "config/settings.hpp"
#include "mempool/slot.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool_process.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

constexpr const char* kServerBin = "/usr/lib/postgresql/15";

std::string free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return std::to_string(probe.local_endpoint().port());
}

// The nine answers of one run.
std::map<std::string, std::string> answers(const std::filesystem::path& data, const std::string& port,
                                           const std::string& user_password, const std::string& database = "Node_DB") {
  return {{"TARNWICKFELL_PG_HOST", "127.0.0.1"},
          {"TARNWICKFELL_PG_PORT", port},
          {"TARNWICKFELL_PG_DATABASE", database},
          {"TARNWICKFELL_PG_USER", "Node_User"},
          {"TARNWICKFELL_PG_USER_PASSWORD", user_password},
          {"TARNWICKFELL_PG_ADMIN_PASSWORD", "super secret"},
          {"TARNWICKFELL_PG_INSTALL_DIR", kServerBin},
          {"TARNWICKFELL_PG_DATA_DIR", data.string()},
          {"TARNWICKFELL_PG_SERVICE_NAME", "tw-provision-test"}};
}

// The lines after "[Postgres-Testnet]" in the tool's output.
std::string testnet_section(const std::string& out) {
  const auto at = out.find("[Postgres-Testnet]\n");
  return at == std::string::npos ? std::string() : out.substr(at + 19);
}

// Connects the node's mempool client with a settings file holding `section`.
mempool::Result<void> node_connects(const std::string& section) {
  const Settings settings(SettingsValues{.postgres = section});
  auto loaded = config::load_settings_file(settings.file());
  if (!loaded) return std::unexpected(mempool::Error{loaded.error()});
  mempool::MempoolClientSlot slot(mempool::connection_settings_from(*loaded));
  if (auto c = slot.connect_mempool(); !c) return c;
  auto rows = slot.query_with_reconnect("SELECT current_user::text, current_database()::text", {});
  if (!rows) return std::unexpected(rows.error());
  return {};
}

// Stops the cluster a run started, whatever the test's outcome.
struct ClusterStop {
  std::filesystem::path data;
  ~ClusterStop() {
    if (std::filesystem::exists(data / "postmaster.pid"))
      (void)platform::run_child({std::string(kServerBin) + "/bin/pg_ctl", "-D", data.string(), "-m", "fast", "-w", "stop"},
                                {.as_user = std::string("postgres")});
  }
};

TEST(DatabaseProvision, TwoRunsLeaveTheRoleAndDatabaseTheNodeLogsInWith) {
  ASSERT_TRUE(g_in_namespace);
  if (::geteuid() != 0) {
    const ToolRun r = run_tool("database_provision", {}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("This installer requires root privileges."), std::string::npos) << r.err;
    GTEST_SKIP() << "provisioning needs root";
  }
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0711);  // the server's own user reaches its data folder
  const auto data = dir.path() / "cluster";
  ClusterStop stop{data};
  const std::string port = free_port();
  const std::string first_password = "it's $tw$ a \\ secret";
  const std::string first_password_line = "password = \"it's $tw$ a \\\\ secret\"\n";

  ToolRun r = run_tool("database_provision", {}, answers(data, port, first_password));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[✓] PostgreSQL already installed at /usr/lib/postgresql/15\n[~] Creating a PostgreSQL cluster in "),
            std::string::npos)
      << r.out;
  const std::string first = testnet_section(r.out);
  EXPECT_EQ(first, "host = 127.0.0.1\nport = " + port + "\nuser = Node_User\n" + first_password_line +
                       "dbname = Node_DB\n");
  EXPECT_NE(r.out.find("\n[Postgres]\nhost = 127.0.0.1\nport = " + port + "\nuser = Node_User\n" +
                       first_password_line + "dbname = Node_DB\n\n[Postgres-Testnet]\n"),
            std::string::npos)
      << r.out;
  auto connected = node_connects(first);
  EXPECT_TRUE(connected) << connected.error().text;

  // The second run finds the server and the database and changes the user's
  // password; with an empty superuser password it leaves that one alone.
  auto second = answers(data, port, "second");
  second["TARNWICKFELL_PG_ADMIN_PASSWORD"] = "";
  r = run_tool("database_provision", {}, second);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[✓] PostgreSQL is listening on 127.0.0.1:" + port + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[✓] Database Node_DB already exists\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[✓] No superuser password given: the postgres password stays as it is\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Creating"), std::string::npos) << r.out;
  connected = node_connects(testnet_section(r.out));
  EXPECT_TRUE(connected) << connected.error().text;
  EXPECT_FALSE(node_connects(first));  // the old password no longer opens it
  // The superuser's password is the one the first run set.
  EXPECT_TRUE(node_connects("host = 127.0.0.1\nport = " + port +
                            "\nuser = postgres\npassword = \"super secret\"\ndbname = Node_DB\n"));

  // Refused before anything is touched.
  struct Refusal {
    std::string database, port, text;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {"bad-name", port, "Error: \"Invalid database name. Only letters, numbers, and underscores are allowed.\"\n"},
           {" Node_DB", port, "Error: \"Invalid database name. Only letters, numbers, and underscores are allowed.\"\n"},
           {"Node_DB", "5432\nlisten_addresses = '*'", "Error: \"Invalid port. Only a number from 1 to 65535 is allowed.\"\n"},
       }) {
    auto env = answers(dir.path() / "untouched", c.port, "x", c.database);
    const ToolRun refused = run_tool("database_provision", {}, env);
    EXPECT_EQ(refused.status, 2) << c.database;  // refused input
    EXPECT_EQ(refused.err, c.text);
    EXPECT_EQ(refused.out.find("[~]"), std::string::npos) << refused.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "untouched"));
  }
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
