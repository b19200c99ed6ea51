// chain_peek_digest: prints the block with a given hash as JSON.
// Usage: chain_peek_digest <block_hash>
#include "base/utf8.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// 64 hex digits after trimming, either case; handed on as typed.
std::expected<std::string, std::string> block_hash(std::string_view argument) {
  const std::string_view hash = base::trim_white_space(argument);
  if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return std::unexpected(std::string("Please enter a valid 64-character block hash\n"));
  return std::string(hash);
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./chain_peek_digest <block_hash>\n",
                     .arguments = Arguments::One,
                     .argument_rule = block_hash,
                     .command = 10,  // block_by_hash
                     .reply = block_reply});
}
