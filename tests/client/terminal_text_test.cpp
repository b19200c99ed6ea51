// Node text printed safely: control characters escaped, the rest kept.
#include "client/terminal_text.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::client {
namespace {

TEST(TerminalText, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text: 42", "plain text: 42"},
      {"red\x1b[31m!", "red\\x1b[31m!"},
      {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
      {"line\r\nnext\ttab", "line\\x0d\\x0anext\\x09tab"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xC2\x9B" "31m", "c1 \\u{9b}31m"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"back\\slash", "back\\\\slash"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(printable_node_text(in), out) << in;
}

}  // namespace
}  // namespace tarnwickfell::client
