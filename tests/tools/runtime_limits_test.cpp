// Every program but the node (whose store maps its files) run under an
// address-space limit of 256 MB, as a container or a service's limits may
// set it: each ends by itself with one of its statuses, never hangs on a
// thread that could not be made and never aborts; and a tool whose runtime
// cannot be made at all says so and fails.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/chain_fixtures.hpp"
#include "tools/lookup_fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

// Runs that go further than the usage text: a file hashed, a payment made
// unattended (its counterparty resolved), lookups, a wallet read, the
// audits' first question. A program not named here runs without arguments.
std::map<std::string, std::vector<std::string>> invocations(const std::string& file) {
  return {
      {"account_check", {"tarnwickfell"}},
      {"digest_calc", {"file", "large", file}},
      {"funds_peek_home", {file}},
      {"level_peek", {}},
      {"note_seal", {"a message"}},
      {"payment_maker", {"vekt", "1", test::address_text(9), "1", "0"}},
      {"picture_unseal", {wallet_path().string()}},
      {"swarm_extract", {"x"}},
  };
}

TEST(RuntimeLimits, EveryToolEndsByItselfUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space for its shadow
  // memory: no program of such a build starts under any such limit.
  GTEST_SKIP() << "the programs of a sanitizer build cannot start under an address-space limit";
#endif
  ASSERT_TRUE(g_in_namespace);
  // Nothing listens on the configured node's port: a session fails at once.
  const Settings settings("198.18.0.1:1");
  auto env = settings.env();
  env["HOME"] = settings.folder().string();
  const std::string file = (settings.folder() / "eight.bin").string();
  std::ofstream(file, std::ios::binary) << std::string(8, '\x01');
  const auto table = invocations(file);
  const auto names = system_programs();
  ASSERT_GT(names.size(), 50u) << "the programs were not found in " << TW_BINARY_DIR << "/bin";
  for (const std::string& name : names) {
    if (name == "tarnwickfell_node") continue;
    const auto args = table.contains(name) ? table.at(name) : std::vector<std::string>{};
    const ToolRun r = run_tool(name, args, env, {}, settings.folder().string(), Stdout::Pipe,
                               RunLimits{.address_space = kAddressSpace, .seconds = 120});
    EXPECT_FALSE(r.timed_out) << name << " still ran after 120 s\nerr: " << r.err;
    EXPECT_TRUE(r.status >= 0 && r.status <= 2) << name << " ended with " << r.status << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << name << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find("panicked at"), std::string::npos) << name << "\nerr: " << r.err;
  }
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
