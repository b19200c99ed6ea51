// Transactions made, relayed and mined in a devnet: a maker run on a
// pseudo-terminal through `scripts/devnet tool`, signing with a node's wallet;
// its file relayed with entry_relay; waits until a block holds it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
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
  static inline const std::string kPathPrompt = "Please enter the path to your wallet file: ";
  static inline const std::string kKeyPrompt = "What is your wallet decryption key? ";

  std::filesystem::path wallet_file(int k) const { return node_data(k) / "wallets" / "testnet" / "wallet.dat"; }
  std::string wallet_key(int k) const {
    std::string key = read_file(node_dir(k) / "wallet.key");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
  }
  // Node k's wallet address, as its wallet file holds it.
  std::string address_of(int k) const {
    auto parsed = base::json::parse(read_file(wallet_file(k)));
    if (!parsed || !parsed->as_object()) return {};
    const base::json::Value* address = parsed->as_object()->find("short_address");
    return address && address->as_string() ? std::string(*address->as_string()) : std::string();
  }
  // The two wallet questions of a maker that always asks them, answered for node k's wallet.
  std::vector<Exchange> unlock(int k) const {
    return {{kPathPrompt, wallet_file(k).string()}, {kKeyPrompt, wallet_key(k)}};
  }

  // Runs `tool` with `args` on a terminal inside the network against node 1,
  // signing with node `wallet_of`'s wallet (also through the environment),
  // in a working folder of its own; plays `script` and collects its file.
  MadeFile make(const std::string& tool, const std::vector<std::string>& args, const std::vector<Exchange>& script,
                int wallet_of = 1) {
    const auto work = dir_ / ("run" + std::to_string(++runs_));
    std::filesystem::create_directories(work);
    std::vector<std::string> all = {"/bin/bash", std::string(TW_SOURCE_DIR) + "/scripts/devnet", "tool",
                                    "--wallet-of", std::to_string(wallet_of), tool};
    all.insert(all.end(), args.begin(), args.end());
    const std::string state = state_.string();
    PtySession session(
        [&] {
          if (::chdir(work.c_str()) != 0) return 126;
          ::setenv("TARNWICKFELL_DEVNET_DIR", state.c_str(), 1);
          ::setenv("TARNWICKFELL_DEVNET_SKIP_BUILD", "1", 1);
          ::setenv("BUILD_DIR", TW_BINARY_DIR, 1);
          std::vector<char*> argv;
          for (auto& a : all) argv.push_back(a.data());
          argv.push_back(nullptr);
          ::execv(argv[0], argv.data());
          return 127;
        },
        true);
    MadeFile made;
    made.missed_prompt = play(session, script);
    made.status = session.wait_exit(std::chrono::seconds(60));
    made.out = written_text(session.output());
    made.err = session.error_output();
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
    auto run = devnet({"tool", "--wallet-of", std::to_string(wallet_of), "entry_relay", file.string()});
    return {run.code, run.out, run.err};
  }

  // A lookup tool's run against node `node`.
  ProgramRun lookup(const std::string& name, const std::vector<std::string>& args, int node = 1) {
    return tool(node, name, args);
  }

  bool mined_within(const std::string& hash, std::chrono::seconds limit) {
    return mined_height(hash, limit).has_value();
  }

  // The height entry_peek shows for `hash` once a block holds it (0 while
  // pending), or nothing when the time is up.
  std::optional<std::uint32_t> mined_height(const std::string& hash, std::chrono::seconds limit) {
    static const std::regex height(R"re("block"\s*:\s*(\d+))re");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto run = lookup("entry_peek", {hash});
      std::smatch m;
      if (run.code == 0 && std::regex_search(run.out, m, height) && std::stoul(m[1]) > 0)
        return static_cast<std::uint32_t>(std::stoul(m[1]));
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return std::nullopt;
  }

 private:
  int runs_ = 0;
};

}  // namespace tarnwickfell::test
