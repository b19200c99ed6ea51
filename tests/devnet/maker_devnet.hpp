// Transactions made, relayed and mined in a devnet: a maker run on a
// pseudo-terminal through `scripts/devnet tool`, signing with a node's wallet;
// its file relayed with entry_relay; waits until a block holds it.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/devnet.hpp"
#include "support/pty_dialogue.hpp"

namespace tarnwickfell::test {

// A maker's run: its exit status, terminal output, standard error and the one
// transaction file it wrote (empty `path` when none).
struct MadeFile {
  std::optional<int> status;
  std::optional<std::string> missed_prompt;
  std::string out, err;
  std::filesystem::path path;
  base::json::Object file;
  std::string hash;
};

// A relayed file: entry_relay's status and output.
struct Relayed {
  int code = -1;
  std::string out, err;
};

class MakerDevnetFixture : public DevnetFixture {
 protected:
  // The wallet questions of a run signed by node k's wallet: none, since the
  // devnet's tool command gives that wallet in TARNWICKFELL_WALLET_PATH and
  // TARNWICKFELL_WALLET_KEY (make's `wallet_of`), and every maker takes them.
  // Kept in the scripts where the wallet is opened, so they read in order.
  std::vector<Exchange> unlock([[maybe_unused]] int k) const { return {}; }

  // Runs `tool` with `args` on a terminal inside the network against node
  // `node`, signing with node `wallet_of`'s wallet, in a working folder of its
  // own; plays `script` and collects its file. Safe from several threads.
  MadeFile make(const std::string& tool, const std::vector<std::string>& args, const std::vector<Exchange>& script,
                int wallet_of = 1, int node = 1) {
    const auto work = dir_ / ("run" + std::to_string(++runs_));
    auto session = on_terminal(node, tool, args, wallet_of, work);
    MadeFile made;
    made.missed_prompt = play(*session, script, devnet_limits::kToolRun);
    made.status = session->wait_exit(devnet_limits::kToolRun);
    made.out = written_text(session->output());
    made.err = session->error_output();
    if (std::filesystem::is_directory(work / "transactions"))
      for (const auto& e : std::filesystem::directory_iterator(work / "transactions")) made.path = e.path();
    if (!made.path.empty())
      if (auto parsed = base::json::parse(read_file(made.path)); parsed && parsed->as_object()) {
        made.file = *parsed->as_object();
        if (const auto* hash = made.file.find("hash"); hash && hash->as_string()) made.hash = *hash->as_string();
      }
    return made;
  }

  // entry_relay FILE inside the network against node 1, signing the request with node `wallet_of`'s wallet.
  Relayed relay_file(const std::filesystem::path& file, int wallet_of = 1) {
    auto run = signed_tool(1, wallet_of, "entry_relay", {file.string()});
    return {run.code, run.out, run.err};
  }

  // A lookup tool's run against node `node`.
  ProgramRun lookup(const std::string& name, const std::vector<std::string>& args, int node = 1) {
    return tool(node, name, args);
  }

  // A program run that printed a result: its output as JSON (null when it did not).
  base::json::Value answer(int node, const std::string& name, const std::vector<std::string>& args = {}) {
    const auto run = tool(node, name, args);
    EXPECT_EQ(run.code, 0) << name << "\nout: " << run.out << "\nerr: " << run.err;
    EXPECT_EQ(run.err, "") << name;
    auto parsed = base::json::parse(run.out);
    EXPECT_TRUE(parsed.has_value()) << name << ": " << run.out;
    return parsed ? *parsed : base::json::Value();
  }
  // The member at `path` inside `v` (null when any step is missing).
  static const base::json::Value* member(const base::json::Value& v, std::initializer_list<std::string_view> path) {
    const base::json::Value* at = &v;
    for (auto key : path) {
      const auto* object = at->as_object();
      if (!object) return nullptr;
      at = object->find(key);
      if (!at) return nullptr;
    }
    return at;
  }
  static std::string text_at(const base::json::Value& v, std::initializer_list<std::string_view> path) {
    const auto* m = member(v, path);
    return m && m->as_string() ? *m->as_string() : std::string();
  }
  static std::uint64_t number_at(const base::json::Value& v, std::initializer_list<std::string_view> path) {
    const auto* m = member(v, path);
    return m && m->as_u64() ? *m->as_u64() : ~std::uint64_t{0};
  }
  bool mined_within(const std::string& hash, std::chrono::seconds limit) {
    return mined_height(hash, limit).has_value();
  }

 private:
  std::atomic<int> runs_ = 0;
};

}  // namespace tarnwickfell::test
