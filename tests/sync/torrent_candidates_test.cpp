// Torrent candidates of a peer: the reply read entry by entry, the cap on
// what one reply stages, and the request over a real connection.
#include <gtest/gtest.h>

#include "rpc/query_rig.hpp"
#include "sync/torrent_candidates.hpp"

namespace tarnwickfell::sync {
namespace {

using rpc::testing::QueryRig;
using namespace std::chrono_literals;

struct RecordingStaging final : CandidateStaging {
  std::vector<std::pair<std::uint32_t, base::Bytes>> staged;
  std::optional<std::string> refuse_height_7;
  std::expected<void, std::string> save_staged_torrent(std::uint32_t height, base::ByteView bytes) override {
    if (height == 7 && refuse_height_7) return std::unexpected(*refuse_height_7);
    staged.emplace_back(height, base::Bytes(bytes.begin(), bytes.end()));
    return {};
  }
};

base::Bytes reply(std::uint32_t count, std::initializer_list<std::pair<std::uint32_t, base::Bytes>> entries) {
  base::Bytes out(4);
  base::store_le<std::uint32_t>(out.data(), count);
  for (const auto& [h, bytes] : entries) {
    base::Bytes head(8);
    base::store_le<std::uint32_t>(head.data(), h);
    base::store_le<std::uint32_t>(head.data() + 4, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

TEST(TorrentCandidates, StagesEachEntryUpToTheCap) {
  const base::Bytes a(5, 0xAA), b(3, 0xBB);
  struct Case {
    const char* name;
    base::Bytes payload;
    std::uint32_t cap;
    std::expected<std::uint32_t, std::string> result;
    std::size_t staged;
  } cases[] = {
      {"four zero bytes", base::Bytes(4, 0), 10, 0u, 0},
      {"too short", base::Bytes(3, 0), 10, std::unexpected(std::string("Torrent candidate response was too short")), 0},
      {"two entries and trailing bytes", [&] {
         auto p = reply(2, {{5, a}, {6, b}});
         p.push_back(0x99);
         return p;
       }(), 10, 2u, 2},
      {"second entry header cut", [&] {
         auto p = reply(2, {{5, a}});
         p.push_back(0);
         return p;
       }(), 10, std::unexpected(std::string("Torrent candidate entry was truncated")), 1},
      {"second entry bytes cut", [&] {
         auto p = reply(2, {{5, a}, {6, b}});
         p.pop_back();
         return p;
       }(), 10, std::unexpected(std::string("Torrent candidate bytes were truncated")), 1},
      {"an empty torrent is handed on", reply(1, {{5, {}}}), 10, 1u, 1},
      {"the cap leaves the rest unread", reply(3, {{5, a}, {6, b}, {8, a}}), 2, 2u, 2},
      {"a count far above what follows, capped", reply(0xFFFFFFFF, {{5, a}}), 1, 1u, 1},
      {"staging refuses one: the entries after it are still staged", reply(3, {{5, a}, {7, b}, {8, a}}), 10, 2u, 2},
      {"a refused entry counts against the cap", reply(3, {{7, b}, {5, a}, {8, a}}), 2, 1u, 1},
  };
  for (const auto& c : cases) {
    RecordingStaging staging;
    staging.refuse_height_7 = "Failed to stage torrent";
    EXPECT_EQ(stage_torrent_candidates(c.payload, staging, c.cap), c.result) << c.name;
    EXPECT_EQ(staging.staged.size(), c.staged) << c.name;
  }
}

TEST(TorrentCandidates, RequestOverARealConnection) {
  std::optional<base::Bytes> answer = reply(1, {{9, base::Bytes(4, 0x01)}});
  QueryRig rig([&](const base::Bytes& request) -> std::optional<base::Bytes> {
    if (request.size() != 4 || request[0] != 41) return std::nullopt;
    return answer;
  });
  RecordingStaging staging;
  EXPECT_EQ(rig.run(torrent_candidates(rig.link, staging, 300ms)), 1u);
  ASSERT_EQ(staging.staged.size(), 1u);
  EXPECT_EQ(staging.staged[0], (std::pair<std::uint32_t, base::Bytes>{9, base::Bytes(4, 0x01)}));
  answer.reset();
  EXPECT_EQ(rig.run(torrent_candidates(rig.link, staging, 300ms)).error(), "Timed out waiting for torrent candidates");
}

}  // namespace
}  // namespace tarnwickfell::sync
