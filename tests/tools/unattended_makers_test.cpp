// Every maker run as a scheduler runs it: no terminal, the answers on
// standard input or the command line, the wallet path and key in the
// environment. With the key there each writes its signed file; without it
// each ends with the hidden prompt's own text, a hint naming the variable and
// the refused-input status, never a panic line, and writes nothing; nor do
// settings that cannot be read end a tool with a panic line.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "chain/keys.hpp"
#include "client/transaction_builder.hpp"
#include "support/chain_fixtures.hpp"
#include "tools/maker_process.hpp"

namespace tarnwickfell::tools::testing {
namespace {

std::string lines(const std::vector<std::string>& answers) {
  std::string text;
  for (const auto& a : answers) text += a + "\n";
  return text;
}

struct Unattended {
  std::string tool;
  std::vector<std::string> args;
  std::vector<std::string> answers;  // the visible questions' answers, in order (the wallet's are not asked)
  // An offer carries the first party's signature only and is not yet a transaction to relay.
  std::string signature_member = "signature";
};

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(folder))
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  return files;
}

TEST(UnattendedMakers, KeyFromTheEnvironmentOrAClearRefusal) {
  ASSERT_TRUE(g_in_namespace) << "no network namespace for the tools";
  const Settings settings("198.18.0.1:9");
  test::TempDir docs;
  const std::string document = (docs / "proposal.md").string();
  test::write_file(document, "# Proposal\nRun unattended.\n");
  const std::string hash(64, 'a');
  const std::string other = test::address_text(9);
  const std::string cid = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
  const std::vector<Unattended> makers = {
      {"payment_maker", {"vekt", "1", other, "1", "0"}, {}},
      {"coinage_maker", {}, {"MakerCoin", "1000", "0", "500"}},
      {"coinage_mint_maker", {}, {"makercoin", "500", "100"}},
      {"destroy_maker", {}, {"makercoin", "0", "10", "1"}},
      {"collectible_maker", {}, {"collection", "makerart", cid, "3", "Three makers", "1"}},
      {"alias_maker", {"makerone", "5"}, {}},
      {"motion_maker", {document, "1"}, {}},
      {"motion_ballot_maker", {hash, "yes", "1"}, {}},
      {"enable_ballot_maker", {hash, document, "https://example.org/makers", "yes", "1"}, {}},
      {"advert_maker", {}, {"7", "banner", "makers", "devnet", "10", "2", "1.25", "0.5", "1"}},
      {"vault_write_maker", {"create_storage", "500"}, {}},
      {"vault_write_maker", {"u64", hash, "makers", "42", "1"}, {}},
      {"vault_erase_maker", {hash, "makers", "1"}, {}},
      {"credit_maker", {}, {"vekt", "10", "daily", "2", "5", "1", "5", "vekt", "2", "2030-01-01", other, "3"},
       "signature1"},
      {"credit_repay_maker", {}, {hash, "10", "0.1", "1"}},
      {"pledge_seize_maker", {}, {hash, "3"}},
      {"trade_maker", {}, {"makercoin", "0", "100", "vekt", "0", "5", other, "1", "0.05", "1", "1", "72"},
       "signature1"},
  };
  for (const auto& m : makers) {
    const std::string what = m.tool + (m.args.empty() ? "" : " " + m.args[0]);
    std::map<std::string, std::string> env = settings.env();

    test::TempDir work;
    const ToolRun made = run_tool(m.tool, m.args, env, lines(m.answers), work.path().string());
    EXPECT_EQ(made.status, 0) << what << "\nout: " << made.out << "\nerr: " << made.err;
    const auto files = files_in(work / "transactions");
    ASSERT_EQ(files.size(), 1u) << what << "\nout: " << made.out << "\nerr: " << made.err;
    const auto parsed = base::json::parse(test::read_file(files[0]));
    ASSERT_TRUE(parsed && parsed->as_object()) << what;
    const auto& file = *parsed->as_object();
    const std::string file_hash = *file.find("hash")->as_string();
    EXPECT_EQ(files[0].filename().string(), file_hash + ".json") << what;
    EXPECT_NE(made.err.find("Transaction written to ./transactions/" + file_hash + ".json\n"), std::string::npos)
        << what << "\nerr: " << made.err;
    const auto* signature = file.find(m.signature_member);
    ASSERT_NE(signature, nullptr) << what;
    EXPECT_TRUE(chain::verify_signature_hex(file_hash, *signature->as_string(), wallet().public_key)) << what;
    if (m.signature_member == "signature") {
      const auto record = client::create_transaction_from_json(*parsed);
      EXPECT_TRUE(record) << what << ": " << (record ? "" : record.error());
    }
    EXPECT_EQ(made.out.find(kWalletKey), std::string::npos) << what;  // never echoed

    env.erase("TARNWICKFELL_WALLET_KEY");
    test::TempDir bare;
    const ToolRun refused = run_tool(m.tool, m.args, env, lines(m.answers), bare.path().string());
    EXPECT_EQ(refused.status, 2) << what << "\nout: " << refused.out << "\nerr: " << refused.err;
    EXPECT_NE(refused.err.find("Failed to read hidden input: "), std::string::npos) << what << "\nerr: " << refused.err;
    EXPECT_NE(refused.err.find("TARNWICKFELL_WALLET_KEY"), std::string::npos) << what << "\nerr: " << refused.err;
    EXPECT_EQ(refused.err.find("panicked"), std::string::npos) << what << "\nerr: " << refused.err;
    EXPECT_TRUE(files_in(bare / "transactions").empty()) << what;
  }

  // Answers that are no text: refused input, status 2, before the wallet is opened.
  const std::vector<Unattended> no_text = {
      {"coinage_maker", {}, {"\xff\xfe"}},
      {"alias_maker", {"name\xff", "5"}, {}},
  };
  for (const auto& m : no_text) {
    test::TempDir work;
    const ToolRun r = run_tool(m.tool, m.args, settings.env(), lines(m.answers), work.path().string());
    EXPECT_EQ(r.status, 2) << m.tool << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_NE(r.err.find("Failed to read visible input: "), std::string::npos) << m.tool << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << m.tool << "\nerr: " << r.err;
    EXPECT_TRUE(files_in(work / "transactions").empty()) << m.tool;
  }

  // Settings that cannot be read are the user's failure too: the loader's
  // text and status 1, before any question.
  auto unset = settings.env();
  unset["SETTINGS_PATH"] = (docs / "absent.ini").string();
  for (const std::string tool : {"payment_maker", "swarm_extract", "cadence_meter"}) {
    const std::vector<std::string> args =
        tool == "payment_maker" ? std::vector<std::string>{"vekt", "1", other, "1", "0"}
        : tool == "swarm_extract" ? std::vector<std::string>{"1"}
                                  : std::vector<std::string>{"1", "2", docs.path().string()};
    test::TempDir work;
    const ToolRun r = run_tool(tool, args, unset, {}, work.path().string());
    EXPECT_EQ(r.status, 1) << tool << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_NE(r.err.find("Failed to load settings: "), std::string::npos) << tool << "\nerr: " << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << tool << "\nerr: " << r.err;
    EXPECT_TRUE(files_in(work / "transactions").empty()) << tool;
  }
}

}  // namespace
}  // namespace tarnwickfell::tools::testing
