// Fuzz target of the wire's fixed layouts: the peer hello, its answer and the reply header. Each
// decodes only input of its exact size, and what decodes encodes back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "protocol/frames.hpp"
#include "protocol/hello.hpp"

using namespace tarnwickfell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView bytes(data, size);
  if (auto hello = protocol::decode_peer_hello(bytes)) {
    FUZZ_CHECK(size == protocol::kPeerHelloSize);
    auto again = protocol::encode_peer_hello(*hello);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->size() == size && std::equal(again->begin(), again->end(), data));
  }
  if (auto answer = protocol::decode_hello_answer(bytes)) {
    FUZZ_CHECK(size == protocol::kPeerHelloAnswerSize);
    auto again = protocol::encode_hello_answer(*answer);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->size() == size && std::equal(again->begin(), again->end(), data));
  }
  if (size >= protocol::kReplyHeaderSize) {
    const std::span<const std::uint8_t, protocol::kReplyHeaderSize> head(data, protocol::kReplyHeaderSize);
    if (auto header = protocol::decode_reply_header(head)) {
      FUZZ_CHECK(data[0] == 0xFF);
      // A header followed by its payload is what the frame writer makes of them.
      if (header->length <= size - protocol::kReplyHeaderSize && !protocol::reply_payload_too_large(header->length)) {
        const auto frame = protocol::encode_reply_frame(
            header->id, base::ByteView(data + protocol::kReplyHeaderSize, header->length));
        FUZZ_CHECK(frame.size() == protocol::kReplyHeaderSize + header->length &&
                   std::equal(frame.begin(), frame.end(), data));
      }
    } else {
      FUZZ_CHECK(data[0] != 0xFF);
    }
  }
  return 0;
}
