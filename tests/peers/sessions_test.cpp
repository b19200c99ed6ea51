// The texts the outbound sessions read: the sponsor named in a refusal and
// the join mode logged for a peer height.
#include <gtest/gtest.h>

#include "peers/sessions.hpp"

namespace tarnwickfell::peers {
namespace {

TEST(SponsorRedirect, TheSponsorTokenIsCutTrimmedAndMustBeASocketAddress) {
  struct Case {
    const char* text;
    std::optional<std::string> sponsor;
  } cases[] = {
      {"Error: refused sponsor=\"198.51.100.4:7000\"; see the log", "198.51.100.4:7000"},
      {"sponsor='198.51.100.4:7000',", "198.51.100.4:7000"},
      {"a sponsor=[2001:db8::1]:7000 b", "[2001:db8::1]:7000"},
      {"sponsor=198.51.100.4", std::nullopt},
      {"sponsor=node.example:7000", std::nullopt},
      {"sponsor=2001:db8::1:7000", std::nullopt},
      {"no marker here", std::nullopt},
      {"sponsor=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sponsor_from_failure_text(c.text), c.sponsor) << c.text;
}

TEST(SponsorRedirect, JoinModeChangesAboveTheSelfAddLimit) {
  EXPECT_EQ(join_mode(10'000), "bootstrap_unsigned_request");
  EXPECT_EQ(join_mode(10'001), "sponsored_add");
}

}  // namespace
}  // namespace tarnwickfell::peers

namespace tarnwickfell::peers {
namespace {

// The waits before the redial of one address dropped again and again, and a
// quiet spell that starts them afresh; another address has its own.
TEST(RedialBackoff, EachFurtherDropDoublesTheWaitUpToItsMostAndQuietStartsAfresh) {
  using namespace std::chrono_literals;
  RedialBackoff backoff;
  auto t = RedialBackoff::Clock::time_point{} + 1h;
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 10; ++i, t += 1s) waits.push_back(backoff.drop("198.51.100.4", t).count() / 1000);
  EXPECT_EQ(waits, (std::vector<std::int64_t>{0, 5, 10, 20, 40, 80, 160, 320, 320, 320}));
  EXPECT_EQ(backoff.drop("198.51.100.5", t), 0ms) << "another address";
  EXPECT_EQ(backoff.drop("198.51.100.4", t + 9min), 320s) << "not yet quiet";
  EXPECT_EQ(backoff.drop("198.51.100.4", t + 9min + 10min), 0ms) << "ten quiet minutes";
  EXPECT_EQ(backoff.drop("198.51.100.4", t + 9min + 10min + 1s), 5s);
}

}  // namespace
}  // namespace tarnwickfell::peers
