// Which announced record gives up its slot at a full height: a fetched
// record takes one of the sender that holds most; an announced one only
// from a sender that holds at least two more than its own, so records from
// a few addresses cannot crowd out every other announcer.
#include <gtest/gtest.h>

#include "torrent/torrent_system.hpp"

namespace tarnwickfell::torrent {
namespace {

TEST(StagingSlots, AnAnnouncedRecordTakesTheSlotOfASenderThatHoldsAtLeastTwoMore) {
  // Four records of the liar 198.18.1.50, one of the liar .51, two of the miner .7.
  const std::vector<std::pair<std::filesystem::path, std::string>> full = {
      {"9.a.torrent", "198.18.1.50"}, {"9.b.torrent", "198.18.1.50"}, {"9.c.torrent", "198.18.0.7"},
      {"9.d.torrent", "198.18.1.50"}, {"9.e.torrent", "198.18.1.51"}, {"9.f.torrent", "198.18.1.50"},
      {"9.g.torrent", "198.18.0.7"},
  };
  struct Case {
    const char* name;
    const char* sender;
    bool fetched;
    std::optional<std::filesystem::path> victim;
  } cases[] = {
      {"a new announcer: a slot of the sender that holds most", "198.18.0.9", false, "9.a.torrent"},
      {"an announcer holding two: still two fewer than four", "198.18.0.7", false, "9.a.torrent"},
      {"the sender that holds most takes nobody's slot", "198.18.1.50", false, std::nullopt},
      {"a fetched record: the sender that holds most", "", true, "9.a.torrent"},
  };
  for (const auto& c : cases) EXPECT_EQ(announced_slot_victim(full, c.sender, c.fetched), c.victim) << c.name;

  // Senders that hold one more at most take no slot from each other.
  const std::vector<std::pair<std::filesystem::path, std::string>> even = {
      {"9.a.torrent", "198.18.0.7"}, {"9.b.torrent", "198.18.0.7"}, {"9.c.torrent", "198.18.0.8"}};
  EXPECT_EQ(announced_slot_victim(even, "198.18.0.8", false), std::nullopt);
  EXPECT_EQ(announced_slot_victim({}, "198.18.0.8", true), std::nullopt);
}

}  // namespace
}  // namespace tarnwickfell::torrent
