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
