// The clean-up of a hidden line: line ends, Ctrl-U, and white space.
#include "client/hidden_prompt.hpp"

#include <gtest/gtest.h>

namespace tarnwickfell::client {
namespace {

TEST(HiddenPrompt, CleansTheTypedLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"key\n", "key"},
      {"key\r\n", "key"},
      {"  padded key \t\n", "padded key"},
      {"typo\x15real key\n", "real key"},
      {"a\x15" "b\x15 c \n", "c"},
      {"   \n", ""},
      {"\xC2\xA0nbsp\xE2\x80\x83\n", "nbsp"},  // Unicode white space, not only ASCII
      {"no line end", "no line end"},
  };
  for (const auto& [typed, key] : cases) {
    auto cleaned = clean_hidden_line(typed);
    ASSERT_TRUE(cleaned.has_value()) << typed;
    EXPECT_EQ(std::string(cleaned->data(), cleaned->size()), key) << typed;
  }
  EXPECT_FALSE(clean_hidden_line("\xFF\n").has_value());
}

}  // namespace
}  // namespace tarnwickfell::client
