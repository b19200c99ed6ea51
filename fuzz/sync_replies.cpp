// Fuzz target of the replies sync reads from peers: the governance records of command 56, the
// torrent candidates of command 41, and the stored snapshot value. Split governance records
// join back to exactly their input; staging never takes more than the cap.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "sync/governance_sync.hpp"
#include "sync/snapshot.hpp"
#include "sync/torrent_candidates.hpp"

using namespace tarnwickfell;

namespace {

struct CountingStaging final : sync::CandidateStaging {
  std::uint32_t staged = 0;
  std::expected<void, std::string> save_staged_torrent(std::uint32_t, base::ByteView) override {
    ++staged;
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  if (auto records = sync::split_governance_reply(bytes)) {
    base::Bytes joined;
    auto put = [&](std::uint8_t type, const std::vector<store::Entry>& entries) {
      for (const auto& e : entries) {
        joined.push_back(type);
        joined.insert(joined.end(), e.key.begin(), e.key.end());
        joined.insert(joined.end(), e.value.begin(), e.value.end());
      }
    };
    put(0, records->proposals);
    put(1, records->implementations);
    put(2, records->schedules);
    FUZZ_CHECK(joined.size() == size);
  }
  CountingStaging staging;
  const std::uint32_t cap = size % 7;
  if (auto n = sync::stage_torrent_candidates(bytes, staging, cap)) FUZZ_CHECK(*n == staging.staged && *n <= cap);
  FUZZ_CHECK(staging.staged <= cap);
  (void)sync::parse_snapshot_value(base::as_chars(bytes));
  return 0;
}
