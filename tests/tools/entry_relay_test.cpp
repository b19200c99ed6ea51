// entry_relay against a real request server whose submission handler stores
// into a real PostgreSQL mempool: a file from payment_maker accepted (answer
// and hash), sent again while pending, refused by the node, refused before
// any node is asked, and no node reachable; and the wallet's vanity claim,
// recorded as pending and confirmed against the chain.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/json.hpp"
#include "chain/address.hpp"
#include "client/vanity_claim.hpp"
#include "mempool/dropped.hpp"
#include "peers/peer_node.hpp"
#include "store/vanity_mapping.hpp"
#include "rpc/server_fixture.hpp"
#include "submission/tx_submit.hpp"
#include "support/chain_fixtures.hpp"
#include "tools/maker_process.hpp"
#include "verify/fixture.hpp"

namespace tarnwickfell::tools::testing {
namespace {

// Runs entry_relay as a program against a request server in this process, whose submission handler
// applies the node's checks and stores into a PostgreSQL mempool. SubmittingNode joins the two:
// the tool sends a file to the server, the handler passes it to tx_submit, and the answer comes
// back as the tool's output and exit status. The relay to miners does nothing, so an accepted
// transaction stays pending until a test changes the chain or mempool itself. The vanity tests
// also read the wallet file back after each step, since that is where the tool leaves its result.
class NoRelay final : public submission::MinerRelay {
 public:
  void broadcast_transaction(base::ByteView) override {}
};

// A request server whose submissions pass the node's own checks into a real
// PostgreSQL mempool, the tools' wallet registered and paid 10 coins.
struct SubmittingNode {
  // The order of these members matters: node is given a pointer to env.slot and the handler uses
  // env and relay, so env has to be built first and destroyed last.
  verify::testing::Environment env;
  NoRelay relay;
  rpc::testing::TestServer node{&env.slot};
  explicit SubmittingNode(const test::PostgresServer& pg) : env(pg) {
    const auto& own = wallet();
    // The registry maps the bytes of the short address to the bytes of the public key, both
    // decoded from the wallet's text forms.
    env.put("wallet_registry", base::ByteView(*chain::parse_short_address(own.short_address)),
            base::ByteView(*base::hex_decode(own.public_key)));
    // A coin is 100,000,000 units, so this credits 1,000,000,000 units. The tests rely on it: 1.5
    // coins can be paid, 1000 cannot.
    env.credit_base(own.short_address, 10 * 100'000'000ULL);
    // The handler keeps `this`, so the object must stay where it was built while the server runs.
    // The context is made anew for each submission and takes the clock as a function, so the time
    // is read when it is needed.
    node.ctx.submit_transaction = [this](std::uint8_t kind, base::ByteView body) {
      return submission::tx_submit(submission::SubmissionContext{env.ctx, relay, [] { return rpc::unix_now(); }},
                                   kind, body);
    };
  }
};

// One run of the tool. An empty `err` matches whatever standard error holds, so such a case does
// not check that stream.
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
  SubmittingNode submitting(pg);
  auto& env = submitting.env;
  auto& node = submitting.node;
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
    // EXPECT is used here because ASSERT returns without a value, which a lambda returning the
    // hash cannot do. After a failed run the hash may be empty.
    const auto made = run_maker("payment_maker", {"vekt", value, receiver, "0.02", "0"}, wallet_env, {});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    test::write_file(dir / name, made.file_text);
    return made.file.find("hash") ? *made.file.find("hash")->as_string() : std::string();
  };
  const std::string hash = make_transfer("1.5", "pay.json");
  // The maker writes this file without complaint although the wallet holds 10 coins; the refusal
  // has to come from the node.
  make_transfer("1000", "too_much.json");
  auto unsigned_file = *base::json::parse(test::read_file(dir / "pay.json"));
  // A copy of the accepted file without its signature, so the missing field is the one reason for
  // the tool to refuse it.
  base::json::Object stripped;
  for (const auto& [k, v] : *unsigned_file.as_object())
    if (k != "signature") stripped.set(k, v);
  test::write_file(dir / "unsigned.json", base::json::to_pretty(base::json::Value(stripped)));

  // The second settings file gets its own folder, which keeps it apart from the settings of the
  // working node.
  std::filesystem::create_directories(dir / "far");
  const std::string unreachable = test::write_tool_settings(dir / "far", std::string(kScriptedIp) + ":9").string();
  // The order counts: the second case gets "already_in_mempool" because the first left its
  // transfer pending. That answer still ends with status 0, while a refusal by the node or by the
  // tool ends with 1 and a missing argument with 2.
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
    // Each case starts from a fresh copy, so a wrong key or an unreachable node does not carry
    // over to the next one.
    auto run_env = wallet_env;
    for (const auto& [k, v] : c.env) run_env[k] = v;
    const ToolRun r = run_tool("entry_relay", c.args, run_env);
    EXPECT_EQ(r.status, c.status) << c.name << "\nout: " << r.out << "\nerr: " << r.err;
    // The node's reason follows this prefix, so just the start of the output is compared.
    if (c.out.starts_with("error: ")) {
      EXPECT_TRUE(r.out.starts_with(c.out)) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.name << "\nerr: " << r.err;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\nerr: " << r.err;
  }
  // One row proves that sending the file again stored no second copy and that none of the refused
  // files reached the mempool.
  EXPECT_EQ(env.sql("SELECT count(*) FROM transfer").integer(0, 0), 1);
}

// Which accepted files record a claim in the wallet, and what stays.
TEST(EntryRelay, VanityClaimOfTheOwnWalletIsRecordedAsPending) {
  test::TempDir dir;
  const std::string address = test::address_text(3);
  // The wallet starts without a vanity name. Its key fields hold arbitrary text, because the test
  // checks only that they come through unchanged.
  chain::SavedWallet saved{address, std::nullopt, "09ab", "KEYIMAGE"};
  struct Update {
    std::string name;
    std::string file;  // the accepted transaction file
    std::optional<std::string> claim;  // the name the wallet records as claimed afterwards
  };
  const std::string hash(64, 'c');
  // The kind is inserted without quotes so that it reads as a JSON number; the other fields are
  // strings.
  const auto vanity_file = [&](std::string txtype, std::string vanity, std::string addr) {
    return "{\"txtype\": " + txtype + ", \"vanity_address\": \"" + vanity + "\", \"address\": \"" + addr +
           "\", \"hash\": \"" + hash + "\"}";
  };
  // Fifteen spaces and the five letters of "alice" make the twenty characters a name is padded to
  // before its suffix. The wallet is expected to record it without the padding.
  const std::string name = std::string(15, ' ') + "alice.vekt";
  // Kinds count by their low byte, so 268 = 256 + 12 is taken as 12. -244 has the same low byte
  // (12 - 256) but is negative and records nothing. Spaces around the address are ignored, whereas
  // a change of letter case makes it a different address.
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
    // The wallet is written anew for each row. Otherwise a claim recorded by an earlier row would
    // still be there for the rows that expect none.
    test::write_file(path, chain::serialize_saved_wallet(saved));
    const auto claimed = client::record_vanity_claim(*base::json::parse(u.file), path);
    // Two results are nested here: the outer one says whether the call worked, the inner one
    // whether there was a claim to record. A file that claims nothing is a success with an empty
    // inner value.
    ASSERT_TRUE(claimed) << u.name << ": " << claimed.error();
    EXPECT_EQ(*claimed, u.claim) << u.name;
    const auto after = chain::deserialize_saved_wallet(test::read_file(path));
    ASSERT_TRUE(after) << u.name;
    EXPECT_EQ(after->vanity_address, std::nullopt) << u.name << ": a name written before its claim is mined";
    EXPECT_EQ(after->private_key, saved.private_key) << u.name;
    EXPECT_EQ(after->public_key, saved.public_key) << u.name;
    const auto recorded = client::recorded_vanity_claim(path);
    EXPECT_EQ(recorded.has_value(), u.claim.has_value()) << u.name;
    // The EXPECT above does not stop the test, so both sides are checked again before they are
    // dereferenced.
    if (recorded && u.claim) {
      EXPECT_EQ(recorded->vanity_address, *u.claim) << u.name;
      EXPECT_EQ(recorded->hash, hash) << u.name;
    }
  }
}

// A claim relayed to a real node is recorded as pending, and each later run
// of entry_relay confirms it: its name is written once it is in the chain,
// leaves the file when that block is undone, and the claim goes once the
// node dropped it.
TEST(EntryRelay, AVanityClaimIsWrittenOnceMinedAndRemovedOnceLost) {
  ASSERT_TRUE(g_in_namespace) << "no network namespace for the tools";
  TW_REQUIRE_POSTGRES(pg);
  SubmittingNode submitting(pg);
  auto& env = submitting.env;
  auto& node = submitting.node;
  const auto& own = wallet();
  const auto own_bytes = *chain::parse_short_address(own.short_address);
  // The vanity owner lookup reads the chain's trees through the peer network's node.
  peers::PeerNode network;
  network.trees = node.ctx.trees;
  node.ctx.network = &network;
  node.start(kServerIp);
  {
    // SubmittingNode registered the wallet in env, but the node's own chain database is a separate
    // store and needs the entry too. The braces release the tree before the server is used.
    auto t = node.chain.db.open_tree("wallet_registry");
    ASSERT_TRUE(t && t->insert(base::ByteView(own_bytes), base::ByteView(*base::hex_decode(own.public_key))));
  }

  test::TempDir dir;
  const auto wallet_copy = dir / "wallet.dat";
  // entry_relay writes into the wallet file, so it gets a copy and the wallet shared with other
  // tests stays as it was.
  std::filesystem::copy_file(wallet_path(), wallet_copy);
  const auto settings = test::write_tool_settings(dir.path(), std::string(kServerIp) + ":" +
                                                                  std::to_string(node.endpoint.port()));
  const std::map<std::string, std::string> wallet_env = {{"SETTINGS_PATH", settings.string()},
                                                         {"TARNWICKFELL_WALLET_PATH", wallet_copy.string()},
                                                         {"TARNWICKFELL_WALLET_KEY", kWalletKey}};
  const auto claim = run_maker("alias_maker", {"claimer", "5"}, wallet_env, {});
  ASSERT_EQ(claim.status, 0) << claim.out << claim.err;
  test::write_file(dir / "claim.json", claim.file_text);
  const std::string hash = *claim.file.find("hash")->as_string();
  const std::string receiver = env.wallet(1).address;
  // This payment serves as a reason to run the tool again: each later step relays it, and the tool
  // checks the recorded claim on the way. From its second relay on it is already pending, which
  // still ends with status 0.
  const auto pay = run_maker("payment_maker", {"vekt", "1.5", receiver, "0.02", "0"}, wallet_env, {});
  ASSERT_EQ(pay.status, 0) << pay.out << pay.err;
  test::write_file(dir / "pay.json", pay.file_text);
  // The file is read again at each call, because the tool changes it from another process.
  const auto vanity_now = [&] { return chain::deserialize_saved_wallet(test::read_file(wallet_copy))->vanity_address; };

  struct Step {
    std::string what;
    std::string file;  // relayed
    std::function<void()> chain_change;
    std::string err;  // within standard error ("" : nothing said of the name)
    std::optional<std::string> vanity;
    bool claim_kept;
  };
  // Each step builds on the chain, mempool and wallet file the one before it left, so the steps
  // cannot be reordered or run alone.
  const std::vector<Step> steps = {
      {"accepted", "claim.json", [] {},
       "The vanity name claimer.vekt is written into the wallet file once its claim is in a block.", std::nullopt,
       true},
      {"still pending", "pay.json", [] {}, "", std::nullopt, true},
      {"mined", "pay.json", [&] {
         // Names stand padded to twenty characters in the chain.
         const auto mapped =
             store::restore_vanity_mapping(node.chain.db, own.short_address, std::string(13, ' ') + "claimer.vekt");
         // A failed ASSERT leaves this lambda and not the test, so the tool still runs and the
         // checks below report as well.
         ASSERT_TRUE(mapped && *mapped == store::VanityOutcome::Done);
       },
       "The vanity name claimer.vekt is in a block: recorded in the wallet file.", "claimer.vekt", true},
      {"mined, nothing new", "pay.json", [] {}, "", "claimer.vekt", true},
      {"its block undone, the claim pending again", "pay.json",
       [&] { ASSERT_TRUE(store::undo_vanity_trees(node.chain.db, own.short_address)); },
       "The block holding the claim of claimer.vekt was undone", std::nullopt, true},
      {"dropped", "pay.json",
       [&] {
         // Both changes are needed for a dropped claim: the row goes, so it is no longer pending,
         // and its hash is recorded as dropped. The 7 and the reason given here come back in the
         // message expected below.
         env.sql("DELETE FROM vanity_address");
         ASSERT_TRUE(mempool::record_dropped(env.slot, 7, std::vector<store::DroppedRow>{{hash, "a rival took it"}}));
       },
       "The claim of claimer.vekt will never be mined (error: Dropped from the mempool after block 7, it can never be "
       "mined: a rival took it): the name is removed from the wallet file.",
       std::nullopt, false},
  };
  for (const Step& step : steps) {
    step.chain_change();
    const ToolRun r = run_tool("entry_relay", {(dir / step.file).string()}, wallet_env);
    EXPECT_EQ(r.status, 0) << step.what << "\nout: " << r.out << "\nerr: " << r.err;
    // An empty text is stricter here than in RelayCase: the name must not appear in standard error
    // at all.
    if (step.err.empty())
      EXPECT_EQ(r.err.find("claimer.vekt"), std::string::npos) << step.what << "\nerr: " << r.err;
    else
      EXPECT_NE(r.err.find(step.err), std::string::npos) << step.what << "\nerr: " << r.err;
    EXPECT_EQ(vanity_now(), step.vanity) << step.what;
    // The claim is kept even after its name was written, because the block may still be undone, as
    // a later step does. It goes once the node has recorded it as dropped.
    EXPECT_EQ(client::recorded_vanity_claim(wallet_copy).has_value(), step.claim_kept) << step.what;
  }
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
