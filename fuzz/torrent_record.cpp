// Fuzz target of the block torrent record parser. A record that parses writes back to exactly
// its input, whichever layout it was; any input taken as a block gives a record that parses back.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/json.hpp"
#include "chain/torrent.hpp"
#include "fuzz_support.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  auto parsed = chain::parse_torrent_metadata(bytes);
  if (parsed) {
    FUZZ_CHECK(size <= chain::kTorrentMaxSize);
    const base::Bytes written = chain::torrent_to_bytes(*parsed);
    FUZZ_CHECK(std::equal(written.begin(), written.end(), data, data + size) && written.size() == size);
    (void)base::json::to_compact(chain::torrent_to_json(*parsed));
  }

  auto built = chain::build_torrent(bytes, "0000000000000000000000000000000000000000.vekt",
                                    std::string(64, 'a'), size % 2 ? std::string(64, 'b') : std::string(), 1, 2);
  if (built) {
    auto back = chain::parse_torrent_metadata(chain::torrent_to_bytes(*built));
    FUZZ_CHECK(back.has_value() && *back == *built);
  }
  return 0;
}
