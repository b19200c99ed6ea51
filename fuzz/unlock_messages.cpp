// Fuzz target of the unlock socket messages: the input arrives on a real socket pair and is read
// as one frame (length, then JSON), whose payload is decoded as a request and as a response; a
// decoded message encodes to a text that decodes to the same message in the same form.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/unlock_messages.hpp"
#include "fuzz_support.hpp"
#include "platform/unlock_socket.hpp"

using namespace tarnwickfell;

namespace {

void check_messages(std::string_view json) {
  if (auto request = client::decode_unlock_request(json)) {
    const base::SecretString text = client::encode_unlock_request(*request);
    auto again = client::decode_unlock_request(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->kind == request->kind);
    FUZZ_CHECK(again->wallet_key == request->wallet_key);
    FUZZ_CHECK(client::encode_unlock_request(*again) == text);
  } else {
    FUZZ_CHECK(!request.error().empty());
  }
  if (auto response = client::decode_unlock_response(json)) {
    const std::string text = client::encode_unlock_response(*response);
    auto again = client::decode_unlock_response(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->kind == response->kind);
    FUZZ_CHECK(client::encode_unlock_response(*again) == text);
  } else {
    FUZZ_CHECK(!response.error().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_messages(input);

  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  platform::UnixStream writer(fds[0]);
  platform::UnixStream reader(fds[1]);
  const auto deadline = platform::Clock::now() + std::chrono::seconds(5);
  // The fuzzer's inputs stay far below the socket buffer, so the whole input is sent at once.
  FUZZ_CHECK(writer.write_bytes(input, deadline).has_value());
  ::shutdown(writer.fd(), SHUT_WR);
  auto frame = reader.read_frame(deadline);
  if (!frame) {
    FUZZ_CHECK(!frame.error().text.empty());
    return 0;
  }
  FUZZ_CHECK(frame->size() + platform::kUnlockFrameLengthSize <= size);
  check_messages(*frame);
  return 0;
}
