// hardness_peek: prints the difficulty the node requires of the next block.
// Usage: hardness_peek [--config settings.ini]
#include "base/bytes.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// Exactly 12 bytes: the tip's height (u32, not shown), then the difficulty (u64).
Answer difficulty(base::ByteView payload) {
  if (payload.size() != 12) return node_text_reply(payload);
  return json_result(one_member("difficulty", base::load_le<std::uint64_t>(payload.data() + 4)));
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are left to the settings reader (--config).
  return run_lookup(argc, argv,
                    {.usage = "", .arguments = Arguments::Ignored, .command = 5, .reply = difficulty});
}
