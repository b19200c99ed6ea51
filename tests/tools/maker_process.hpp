// A maker program run on a pseudo-terminal in a working folder of its own:
// its questions answered in turn, its exit status, terminal output, standard
// error and the transaction file it wrote.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "client/tool_wallet.hpp"
#include "support/pty_dialogue.hpp"
#include "support/temp_dir.hpp"
#include "tools/lookup_fixture.hpp"
#include "tools/tool_process.hpp"

namespace tarnwickfell::tools::testing {

// The tool tests' one wallet (lookup_fixture.hpp), loaded.
inline const chain::LoadedWallet& wallet() {
  static const chain::LoadedWallet loaded = *client::load_saved_wallet(kWalletKey, wallet_path());
  return loaded;
}

struct MakerOutcome {
  std::optional<int> status;
  std::optional<std::string> missed_prompt;
  std::string out;  // the terminal, line ends as written
  std::string err;
  std::vector<std::filesystem::path> files;  // under ./transactions
  std::string file_text;                     // of the one file, when there is one
  base::json::Object file;
};

// Runs `tool` with `args` and exactly the environment `env` (PATH and the
// sanitizer option added) in a fresh working folder.
inline MakerOutcome run_maker(const std::string& tool, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              const std::vector<test::Exchange>& script) {
  test::TempDir work;
  const ToolCommand command(tool, args, env);
  test::PtySession session(
      [&] {
        if (::chdir(work.path().c_str()) != 0) return 126;
        command.exec();
        return 127;
      },
      true);
  MakerOutcome outcome;
  outcome.missed_prompt = test::play(session, script);
  outcome.status = session.wait_exit();
  outcome.out = test::written_text(session.output());
  outcome.err = session.error_output();
  if (std::filesystem::is_directory(work / "transactions"))
    for (const auto& e : std::filesystem::directory_iterator(work / "transactions")) outcome.files.push_back(e.path());
  if (outcome.files.size() == 1) {
    outcome.file_text = test::read_file(outcome.files[0]);
    if (auto parsed = base::json::parse(outcome.file_text); parsed && parsed->as_object())
      outcome.file = *parsed->as_object();
  }
  return outcome;
}

}  // namespace tarnwickfell::tools::testing
