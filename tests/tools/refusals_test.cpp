// Expected failures as a user meets them: the node run by hand without
// settings, with a refused setting or for its usage; an answer that is no
// text at the installer's password prompt; the wallet questions without a
// terminal, with a blank key variable and with a typed key that is no text;
// and one status for each kind of refusal across programs. Each ends with
// its text, the hint that fits and its status, never with a panic line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

void expect_no_panic(const ToolRun& r, const std::string& what) {
  EXPECT_EQ(r.out.find("panicked at"), std::string::npos) << what << "\nout: " << r.out;
  EXPECT_EQ(r.err.find("panicked at"), std::string::npos) << what << "\nerr: " << r.err;
}

TEST(NodeProgram, RefusesMissingOrRefusedSettingsAndShowsItsUsage) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  std::ofstream(dir / "refused.ini") << "[Settings]\nPUBLIC_IP = 203.0.113.5\n";
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out, err;  // expected within
  };
  const std::vector<Case> cases = {
      {"no settings file", {}, {}, 1, "", "Failed to load settings: " + folder + "/settings.ini: No such file"},
      {"a refused settings file", {"--config", folder + "/refused.ini"}, {}, 1, "", "Failed to load settings: "},
      {"a settings file through SETTINGS_PATH", {}, {{"SETTINGS_PATH", folder + "/refused.ini"}}, 1, "",
       "Failed to load settings: "},
      {"--config without its path", {"--config"}, {}, 1, "", "Error: --config flag requires a path"},
      {"--help", {"--help"}, {}, 0, "Usage: tarnwickfell_node [--config <settings.ini>]\n", ""},
      {"-h after a path", {"--config", folder + "/refused.ini", "-h"}, {}, 0, "Usage: tarnwickfell_node", ""},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool("tarnwickfell_node", c.args, c.env, {}, folder);
    EXPECT_EQ(r.status, c.status) << c.what << "\nerr: " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\nout: " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\nerr: " << r.err;
    expect_no_panic(r, c.what);
  }
}

TEST(DatabaseProvisionPrompt, AnAnswerThatIsNoTextIsRefusedWithoutAPanic) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installer asks only when run as root";
  test::TempDir dir;
  TerminalTool t("database_provision", {},
                 {{"TARNWICKFELL_PG_HOST", "127.0.0.1"},
                  {"TARNWICKFELL_PG_PORT", "5999"},
                  {"TARNWICKFELL_PG_DATABASE", "Node_DB"},
                  {"TARNWICKFELL_PG_USER", "Node_User"},
                  {"TARNWICKFELL_PG_USER_PASSWORD", "user secret"},
                  {"TARNWICKFELL_PG_INSTALL_DIR", "/usr/lib/postgresql/15"},
                  {"TARNWICKFELL_PG_DATA_DIR", (dir / "untouched").string()},
                  {"TARNWICKFELL_PG_SERVICE_NAME", "tw-refusal-test"}});
  ASSERT_TRUE(t.answer("Enter password for the postgres superuser (empty: leave it unchanged): ", "\xff\xfe"))
      << t.tty().output();
  const ToolRun r = t.finish();
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Failed to read hidden input: stream did not contain valid UTF-8"), std::string::npos) << r.err;
  expect_no_panic(r, "database_provision");
  EXPECT_FALSE(std::filesystem::exists(dir / "untouched"));
}

class WalletHints : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_in_namespace); }
  client::test::ScriptedNode silent{std::vector<client::test::Script>(4, [](client::test::Peer&) {}), kScriptedIp};
  Settings settings{silent.endpoint()};
};

TEST_F(WalletHints, EachUnreadableAnswerGetsTheHintThatFitsIt) {
  const std::string no_terminal = "(without a terminal, give the key in TARNWICKFELL_WALLET_KEY)";
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string err;           // expected within standard error
    std::string not_in_err{};  // a hint that would be wrong here
  };
  const std::string settings_file = settings.file(), wallet = wallet_path().string();
  const std::vector<Case> cases = {
      {"no path variable, no terminal",
       {{"SETTINGS_PATH", settings_file}},
       "Failed to read wallet path: Input cancelled (without a terminal, give the path in TARNWICKFELL_WALLET_PATH)\n"},
      {"no key variable, no terminal",
       {{"SETTINGS_PATH", settings_file}, {"TARNWICKFELL_WALLET_PATH", wallet}},
       no_terminal},
      {"a blank key variable",
       {{"SETTINGS_PATH", settings_file}, {"TARNWICKFELL_WALLET_PATH", wallet}, {"TARNWICKFELL_WALLET_KEY", "  "}},
       "(TARNWICKFELL_WALLET_KEY is set but blank: put the key in it)\n", no_terminal},
      {"a key variable that is no text",
       {{"SETTINGS_PATH", settings_file}, {"TARNWICKFELL_WALLET_PATH", wallet}, {"TARNWICKFELL_WALLET_KEY", "\xff"}},
       "(TARNWICKFELL_WALLET_KEY is set but is not UTF-8 text)\n", no_terminal},
      {"a path variable that is no text",
       {{"SETTINGS_PATH", settings_file}, {"TARNWICKFELL_WALLET_PATH", "/tmp/\xff"}},
       "(TARNWICKFELL_WALLET_PATH is set but is not UTF-8 text: give the path as UTF-8 text in it)\n",
       "give the path in TARNWICKFELL_WALLET_PATH"},
      {"a blank path variable",
       {{"SETTINGS_PATH", settings_file}, {"TARNWICKFELL_WALLET_PATH", " "}},
       "(TARNWICKFELL_WALLET_PATH is set but blank: put the path in it)\n", "give the path in TARNWICKFELL_WALLET_PATH"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool("level_peek", {}, c.env);
    EXPECT_EQ(r.status, 2) << c.what << "\nerr: " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\nerr: " << r.err;
    if (!c.not_in_err.empty()) {
      EXPECT_EQ(r.err.find(c.not_in_err), std::string::npos) << c.what << "\nerr: " << r.err;
    }
    expect_no_panic(r, c.what);
  }

  // Typed at a terminal, a key that is no text is refused for that alone.
  TerminalTool t("level_peek", {}, {{"SETTINGS_PATH", settings_file}, {"TARNWICKFELL_WALLET_PATH", wallet}});
  ASSERT_TRUE(t.answer("What is your wallet decryption key? ", "\xff\xfe")) << t.tty().output();
  const ToolRun r = t.finish();
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "Failed to read hidden input: stream did not contain valid UTF-8\n");
}

// One status for each kind of ending, whichever program: 2 when the input
// was refused or could not be had, 1 when there is no result for another
// reason.
TEST_F(WalletHints, OneKindOfRefusalEndsWithOneStatusEverywhere) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;  // expected within standard error
  };
  const std::vector<Case> cases = {
      {"funds_peek_home", {}, {}, 2, "Input cancelled"},
      {"funds_peek_peer", {}, {}, 2, "Input cancelled"},
      {"alias_maker", {"bob1", "1"}, {{"SETTINGS_PATH", settings.file()}}, 2, "Vanity names must be 1-20 letters only."},
      {"funds_peek_home", {(settings.folder() / "missing.bal").string()}, {}, 1, "Error reading file: "},
      // An address or a number that cannot be used is refused input.
      {"note_seal_check", {"a message", "x", "00"}, settings.env(), 2, "Invalid wallet address: x"},
      {"cadence_meter", {"x", "1", settings.folder().string()}, {}, 2, "Error: invalid start block \"x\""},
      // The end of the input at any question: no answer can come.
      {"account_check", {}, {}, 2, "Failed to read visible input: Input cancelled"},
      {"purse_forge", {}, {}, 2, "Failed to read visible input: Input cancelled"},
      {"note_seal_check", {}, {}, 2, "Failed to read visible input: Input cancelled"},
      {"payment_maker", {}, {{"SETTINGS_PATH", settings.file()}}, 2, "Failed to read visible input: Input cancelled"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(c.tool, c.args, c.env);
    EXPECT_EQ(r.status, c.status) << c.tool << "\nerr: " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.tool << "\nerr: " << r.err;
  }
}

// The installer without a terminal names the variable that answers the
// question it could not ask.
TEST(DatabaseProvisionPrompt, WithoutATerminalTheHintNamesTheVariable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installer asks only when run as root";
  test::TempDir dir;
  std::map<std::string, std::string> env = {{"TARNWICKFELL_PG_HOST", "127.0.0.1"},
                                            {"TARNWICKFELL_PG_PORT", "5999"},
                                            {"TARNWICKFELL_PG_DATABASE", "Node_DB"},
                                            {"TARNWICKFELL_PG_USER", "Node_User"}};
  ToolRun r = run_tool("database_provision", {}, env);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("(without a terminal, give the answer in TARNWICKFELL_PG_USER_PASSWORD)"), std::string::npos)
      << r.err;
  env.erase("TARNWICKFELL_PG_PORT");
  r = run_tool("database_provision", {}, env);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Failed to read visible input: Input cancelled (without a terminal, give the answer in "
                       "TARNWICKFELL_PG_PORT)"),
            std::string::npos)
      << r.err;
  expect_no_panic(r, "database_provision");
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
