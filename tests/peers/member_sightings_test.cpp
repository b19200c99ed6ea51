// The members' last sightings on a real store: what a note keeps, how often
// it is written, and what a restart reads back.
#include <gtest/gtest.h>

#include "peers/member_sightings.hpp"
#include "peers/network_map.hpp"
#include "support/temp_dir.hpp"

namespace tarnwickfell::peers {
namespace {

constexpr std::uint64_t kStart = 1'800'000'000;
constexpr std::uint64_t kWindow = 3600;
const std::string kMember = "member-a";
const std::string kStranger = "stranger";

struct Rig {
  test::TempDir dir;
  store::Store db = *store::Store::open(dir / "db");
  NetworkMap map;
  Rig() { map.insert_node_record(kMember, NodeRecord{}); }
  MemberSightings open(std::uint64_t now) { return MemberSightings(db, map, kWindow, now); }
  std::size_t stored_entries() {
    auto tree = db.tree_for_reading(base::as_bytes(kMemberSeenTree));
    return tree ? tree->entries().value_or(std::vector<store::Entry>{}).size() : 0;
  }
};

TEST(MemberSightings, NotesAreStoredAtMostOncePerIntervalAndReadBackAfterARestart) {
  Rig rig;
  {
    auto s = rig.open(kStart);
    EXPECT_EQ(s.first_start(), kStart);
    s.note_seen(kMember, kStart + 100, kStart + 100);
    s.note_seen(kMember, kStart + 50, kStart + 100);  // older: kept out
    s.note_seen(kStranger, kStart + 100, kStart + 100);  // not in the map: never kept
    s.flush(kStart + 100);
    EXPECT_EQ(s.last_seen(kMember, 0, kStart + 100), kStart + 100);
    EXPECT_EQ(rig.stored_entries(), 2u);  // the first start and the member
    // Within the interval the newer sighting stays in memory only.
    s.note_seen(kMember, kStart + 130, kStart + 130);
    s.flush(kStart + 130);
    EXPECT_EQ(s.last_seen(kMember, 0, kStart + 130), kStart + 130);
  }
  {
    // A restart later: the first start stays the first one, the member's
    // sighting is the one stored before the interval held the newer back.
    auto s = rig.open(kStart + 5000);
    EXPECT_EQ(s.first_start(), kStart);
    EXPECT_EQ(s.last_seen(kMember, 0, kStart + 5000), kStart + 100);
    EXPECT_EQ(s.last_seen(kStranger, 0, kStart + 5000), kStart);
    // A block stamped ahead of the clock shows its miner at now, no later.
    s.note_seen(kMember, kStart + 99'999, kStart + 5000);
    s.flush(kStart + 5000 + MemberSightings::kWriteInterval);
  }
  EXPECT_EQ(rig.open(kStart + 6000).last_seen(kMember, 0, kStart + 6000), kStart + 5000);
  EXPECT_EQ(rig.stored_entries(), 2u);
}

}  // namespace
}  // namespace tarnwickfell::peers
