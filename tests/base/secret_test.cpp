#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwickfell::base {
namespace {

bool buffer_is_zero(const SecretString& s) {
  return std::all_of(s.data(), s.data() + s.capacity() + 1, [](char c) { return c == 0; });
}

// A short secret lives in the string's inline buffer, which no allocator
// sees: moving it away must leave no copy behind.
TEST(SecretString, MovingAwayLeavesNoCopyOfTheText) {
  SecretString short_key("hunter2");
  SecretString taken(std::move(short_key));
  EXPECT_EQ(std::string_view(taken), "hunter2");
  EXPECT_TRUE(buffer_is_zero(short_key));

  SecretString long_key(std::string(100, 'k'));
  SecretString assigned("x");
  assigned = std::move(long_key);
  EXPECT_EQ(std::string_view(assigned), std::string(100, 'k'));
  EXPECT_TRUE(buffer_is_zero(long_key));
  // Still an ordinary string otherwise.
  assigned += "!";
  EXPECT_EQ(std::string_view(assigned).substr(100), "!");
}

}  // namespace
}  // namespace tarnwickfell::base
