// Fuzz target of the torrent commands' request bodies (6, 7, 12, 34, 41, 42) as the command loop
// reads them: the first byte picks the command, the rest is what the peer sends after the id.
// The loop asks only for bytes within the command's bound, a body it completed decodes (but a
// command 6 record its parser refuses), a refused length is refused by the decoder too, and what
// decodes writes back to the very bytes read.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "fuzz_support.hpp"
#include "rpc/torrent_commands.hpp"
#include "torrent/torrent_system.hpp"

using namespace tarnwickfell;

namespace {

constexpr std::array<std::uint8_t, 6> kCommands{6, 7, 12, 34, 41, 42};

base::Bytes written_back(std::uint8_t command, const rpc::TorrentRequest& r) {
  base::Bytes out;
  base::ByteWriter w(out);
  switch (command) {
    case 6:
    case 34:
      w.put_le(static_cast<std::uint32_t>(r.record.size() + 4));
      w.put_le(r.height);
      w.put_bytes(r.record);
      break;
    case 7:
      w.put_le(r.height);
      w.put_u8(r.piece);
      w.put_bytes(r.info_hash);
      break;
    case 12:
    case 42: w.put_le(r.height); break;
    default: break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t command = kCommands[data[0] % kCommands.size()];
  const base::ByteView sent(data + 1, size - 1);
  std::size_t read = 0;
  for (;;) {
    auto more = rpc::torrent_request_needs(command, sent.first(read));
    if (!more) {
      FUZZ_CHECK(!rpc::decode_torrent_request(command, sent.first(read)).has_value());
      return 0;
    }
    if (*more == 0) break;
    FUZZ_CHECK(read + *more <= 8 + torrent::kMaxTorrentSubmission);
    if (*more > sent.size() - read) return 0;  // the peer stopped sending: the read fails
    read += *more;
  }
  const base::ByteView body = sent.first(read);
  auto request = rpc::decode_torrent_request(command, body);
  if (!request) {
    FUZZ_CHECK(command == 6);
    FUZZ_CHECK(!chain::parse_torrent_metadata(body.subspan(8)).has_value());
    return 0;
  }
  FUZZ_CHECK(request->record.size() <= torrent::kMaxTorrentSubmission);
  FUZZ_CHECK(request->parsed.has_value() == (command == 6));
  const base::Bytes again = written_back(command, *request);
  FUZZ_CHECK(again.size() == body.size() && std::equal(again.begin(), again.end(), body.begin()));
  return 0;
}
