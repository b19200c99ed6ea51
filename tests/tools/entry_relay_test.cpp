// entry_relay against a real request server whose submission handler stores
// into a real PostgreSQL mempool: a file from payment_maker accepted (answer
// and hash), sent again while pending, refused by the node, refused before
// any node is asked, and no node reachable; and the wallet's vanity update.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.hpp"
#include "chain/address.hpp"
#include "client/broadcast.hpp"
#include "rpc/server_fixture.hpp"
#include "submission/tx_submit.hpp"
#include "support/chain_fixtures.hpp"
#include "tools/maker_process.hpp"
#include "verify/fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

class NoRelay final : public submission::MinerRelay {
 public:
  void broadcast_transaction(base::ByteView) override {}
};

struct RelayCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;  // standard output, exactly
  std::string err{};  // within standard error
  std::map<std::string, std::string> env{};  // replacing the wallet variables
};

TEST(EntryRelay, SubmitsMakerFilesToARealNode) {
  ASSERT_TRUE(g_in_namespace) << "no network namespace for the tools";
  TW_REQUIRE_POSTGRES(pg);
  verify::testing::Environment env(pg);
  const auto& own = wallet();
  env.put("wallet_registry", base::ByteView(*chain::parse_short_address(own.short_address)),
          base::ByteView(*base::hex_decode(own.public_key)));
  env.credit_base(own.short_address, 10 * 100'000'000ULL);

  NoRelay relay;
  rpc::testing::TestServer node(&env.slot);
  node.ctx.submit_transaction = [&](std::uint8_t kind, base::ByteView body) {
    return submission::tx_submit(submission::SubmissionContext{env.ctx, relay, [] { return rpc::unix_now(); }}, kind,
                                 body);
  };
  node.start(kServerIp);

  test::TempDir dir;
  const auto settings = test::write_tool_settings(dir.path(), std::string(kServerIp) + ":" +
                                                                  std::to_string(node.endpoint.port()));
  const std::map<std::string, std::string> wallet_env = {{"SETTINGS_PATH", settings.string()},
                                                         {"TARNWICKFELL_WALLET_PATH", wallet_path().string()},
                                                         {"TARNWICKFELL_WALLET_KEY", kWalletKey}};
  const std::string receiver = env.wallet(1).address;
  // A transfer file from payment_maker, saved under `name`; its hash.
  const auto make_transfer = [&](const std::string& value, const std::string& name) {
    const auto made = run_maker("payment_maker", {"vekt", value, receiver, "0.02", "0"}, wallet_env, {});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    test::write_file(dir / name, made.file_text);
    return made.file.find("hash") ? *made.file.find("hash")->as_string() : std::string();
  };
  const std::string hash = make_transfer("1.5", "pay.json");
  make_transfer("1000", "too_much.json");
  auto unsigned_file = *base::json::parse(test::read_file(dir / "pay.json"));
  base::json::Object stripped;
  for (const auto& [k, v] : *unsigned_file.as_object())
    if (k != "signature") stripped.set(k, v);
  test::write_file(dir / "unsigned.json", base::json::to_pretty(base::json::Value(stripped)));

  std::filesystem::create_directories(dir / "far");
  const std::string unreachable = test::write_tool_settings(dir / "far", std::string(kScriptedIp) + ":9").string();
  const std::vector<RelayCase> cases = {
      {"accepted: the answer and the hash", {(dir / "pay.json").string()}, 0,
       "successful_broadcast: true\n" + hash + "\n"},
      {"sent again while pending", {(dir / "pay.json").string(), "extra"}, 0,
       "successful_broadcast: false already_in_mempool\n"},
      {"refused by the node", {(dir / "too_much.json").string()}, 1, "error: "},
      {"refused before any node is asked", {(dir / "unsigned.json").string()}, 1, "",
       "The transaction file cannot be submitted: "},
      {"no such file", {(dir / "none.json").string()}, 1, "", "Error reading file: "},
      {"no argument", {}, 2, "", "Usage: entry_relay <hash.json>\n"},
      {"a wrong wallet key (the key image's own line first)", {(dir / "pay.json").string()}, 1, "Decryption Failed\n", "Wallet decryption failed: ",
       {{"TARNWICKFELL_WALLET_KEY", "wrong"}}},
      {"no node answers", {(dir / "pay.json").string()}, 1, "", "failed to connect\n",
       {{"SETTINGS_PATH", unreachable}}},
  };
  for (const auto& c : cases) {
    auto run_env = wallet_env;
    for (const auto& [k, v] : c.env) run_env[k] = v;
    const ToolRun r = run_tool("entry_relay", c.args, run_env);
    EXPECT_EQ(r.status, c.status) << c.name << "\nout: " << r.out << "\nerr: " << r.err;
    if (c.out.starts_with("error: ")) {
      EXPECT_TRUE(r.out.starts_with(c.out)) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.name << "\nerr: " << r.err;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\nerr: " << r.err;
  }
  EXPECT_EQ(env.sql("SELECT count(*) FROM transfer").integer(0, 0), 1);
}

// The vanity update: which accepted files rewrite the wallet, and what stays.
TEST(EntryRelay, VanityUpdateOfTheOwnWallet) {
  test::TempDir dir;
  const std::string address = test::address_text(3);
  chain::SavedWallet saved{address, std::nullopt, "09ab", "KEYIMAGE"};
  struct Update {
    std::string name;
    std::string file;  // the accepted transaction file
    std::optional<std::string> vanity;  // the wallet's vanity address afterwards
  };
  const auto vanity_file = [&](std::string txtype, std::string vanity, std::string addr) {
    return "{\"txtype\": " + txtype + ", \"vanity_address\": \"" + vanity + "\", \"address\": \"" + addr + "\"}";
  };
  const std::string name = std::string(15, ' ') + "alice.vekt";
  const std::vector<Update> updates = {
      {"the own address", vanity_file("12", name, address), "alice.vekt"},
      {"the own address with spaces around it", vanity_file("12", name, "  " + address + " "), "alice.vekt"},
      {"a kind of 268 is kind 12", vanity_file("268", name, address), "alice.vekt"},
      {"two dots keep the rest as suffix", vanity_file("12", "bob.vekt.x", address), "bob.vekt.x"},
      {"another letter case", vanity_file("12", name, chain::canonical_address_text(address)->substr(0, 40) + ".VEKT"),
       std::nullopt},
      {"another kind", vanity_file("2", name, address), std::nullopt},
      {"no dot", vanity_file("12", "alice", address), std::nullopt},
      {"only spaces before the dot", vanity_file("12", "   .vekt", address), std::nullopt},
      {"a negative kind", vanity_file("-244", name, address), std::nullopt},
  };
  for (const auto& u : updates) {
    const auto path = dir / "wallet.json";
    test::write_file(path, chain::serialize_saved_wallet(saved));
    const auto updated = client::update_vanity_address(*base::json::parse(u.file), path);
    ASSERT_TRUE(updated) << u.name << ": " << updated.error();
    EXPECT_EQ(*updated, u.vanity.has_value()) << u.name;
    const auto after = chain::deserialize_saved_wallet(test::read_file(path));
    ASSERT_TRUE(after) << u.name;
    EXPECT_EQ(after->vanity_address, u.vanity) << u.name;
    EXPECT_EQ(after->private_key, saved.private_key) << u.name;
    EXPECT_EQ(after->public_key, saved.public_key) << u.name;
  }
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
