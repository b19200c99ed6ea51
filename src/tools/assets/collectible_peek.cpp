// collectible_peek: prints one NFT item (its name and item number; 0 for a
// one-of-a-kind NFT): link, creator, holder and history.
// Usage: collectible_peek <nft_name> <item_number>
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"
#include "client/request_builder.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// "name|item", checked by the request builder before any prompt (a name of
// 1 to 15 bytes, an item number of 0 to 4294967295, no "|" in the name).
std::expected<std::string, std::string> item(std::span<const std::string_view> arguments) {
  if (arguments[0].find('|') != std::string_view::npos)
    return std::unexpected(std::string("NFT name cannot contain |\n"));
  const std::string input = std::string(arguments[0]) + "|" + std::string(arguments[1]);
  if (auto frame = build_request(36, protocol::RequestId{}, input); !frame) return std::unexpected(frame.error() + "\n");
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./collectible_peek <nft_name> <item_number>\n"
                              "Use item_number 0 for a 1/1 NFT, or the specific item number for a series NFT.\n",
                     .arguments = Arguments::Counted,
                     .arguments_rule = item,
                     .fewest = 2,
                     .most = 2,
                     .refusal_stream = RefusalStream::Error,
                     .command = 36,  // nft_lookup
                     .reply = nft_record_reply});
}
