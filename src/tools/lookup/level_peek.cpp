// level_peek: prints the height of the node's chain.
// Usage: level_peek
#include "base/bytes.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// Exactly 4 bytes: the height, u32 little-endian.
Answer height(base::ByteView payload) {
  if (payload.size() != 4) return node_text_reply(payload);
  return json_result(one_member("height", base::load_le<std::uint32_t>(payload.data())));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv, {.usage = "Usage: ./level_peek\n", .command = 2, .reply = height});
}
