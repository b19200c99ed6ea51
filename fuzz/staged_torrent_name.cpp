// Fuzz target of the staged-torrent file-name parser (names read from the staging folder). What a
// name parses to, spelled as "<height>.<label>.torrent", parses to the same again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "torrent/torrent_files.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  auto parsed = torrent::parse_staged_torrent_name(name);
  if (!parsed) return 0;
  FUZZ_CHECK(!parsed->label.empty());
  const std::string spelled = std::to_string(parsed->height) + "." + parsed->label + ".torrent";
  FUZZ_CHECK(torrent::parse_staged_torrent_name(spelled) == parsed);
  return 0;
}
