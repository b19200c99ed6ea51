// A conversation with a program on a pseudo-terminal: each question waited
// for in turn and answered with a line; and a settings file for tools.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_session.hpp"

namespace tarnwickfell::test {

struct Exchange {
  std::string prompt;                 // waited for on the terminal
  std::optional<std::string> answer;  // then typed, with a line feed; none: only waited for
};

// Plays the exchanges in order, each prompt waited for up to `limit`; the
// prompt that never appeared, or nothing.
inline std::optional<std::string> play(PtySession& session, const std::vector<Exchange>& script,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (const auto& step : script) {
    if (!session.wait_for(step.prompt, limit)) return step.prompt;
    if (step.answer) session.send(*step.answer + "\n");
  }
  return std::nullopt;
}

// The terminal's output with its line ends as the program wrote them ("\r\n" as "\n").
inline std::string written_text(std::string terminal) {
  std::string out;
  out.reserve(terminal.size());
  for (std::size_t i = 0; i < terminal.size(); ++i) {
    if (terminal[i] == '\r' && i + 1 < terminal.size() && terminal[i + 1] == '\n') continue;
    out.push_back(terminal[i]);
  }
  return out;
}

// A settings file in `dir` whose one node entry is `node`; its path.
inline std::filesystem::path write_tool_settings(const std::filesystem::path& dir, const std::string& node) {
  const std::string d = dir.string();
  const auto file = dir / "settings.ini";
  std::ofstream(file) << "[Piggyback]\nPIGGYBACK_1 = " << node
                      << "\n[Settings]\nPUBLIC_IP = 203.0.113.5\nRPC_PORT = 8000\nTESTNET_RPC_PORT = 9001\n"
                         "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 16\n[Paths]\nBLOCK_PATH = "
                      << d << "/blocks\nTORRENT_PATH = " << d << "/torrents\nDB_PATH = " << d
                      << "/db\nWALLET_PATH = " << d << "/wallets\nWALLET_NAME = wallet.dat\nBALANCE_SHEET = " << d
                      << "/balances\n[Postgres-Testnet]\nuser = tw\ndbname = mempool\n";
  return file;
}

}  // namespace tarnwickfell::test
