// Fuzz target of what peers send or leave stored for the peer network: the score, ban and flood
// records read back from the chain database, a hello answer as it arrives, a reply frame's text,
// and socket-address and host:port texts. Nothing crashes; what decodes has a normal form that
// encodes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "peers/outbound_hello.hpp"
#include "peers/registry.hpp"
#include "peers/reputation.hpp"
#include "rpc/server.hpp"

using namespace tarnwickfell;

namespace {

template <class Decode, class Encode>
void normal_form(base::ByteView bytes, Decode decode, Encode encode) {
  const auto value = decode(bytes);
  if (!value) return;
  const base::Bytes once = encode(*value);
  const auto again = decode(once);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(encode(*again) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  normal_form(bytes, peers::decode_score_record, peers::encode_score_record);
  normal_form(bytes, peers::decode_ban_record, peers::encode_ban_record);
  normal_form(bytes, rpc::decode_flood_counter, rpc::encode_flood_counter);
  if (auto text = peers::reply_frame_text(bytes)) FUZZ_CHECK(text->size() <= size);
  if (size <= protocol::kPeerHelloAnswerSize) (void)peers::judge_hello_answer(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)peers::parse_socket_address(text);
  if (auto hp = peers::split_host_port(text)) FUZZ_CHECK(hp->host.size() <= size);
  return 0;
}
