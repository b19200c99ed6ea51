// chain_peek_level: prints the block at a height of the node's chain as JSON.
// Usage: chain_peek_level <block_number>
#include <charconv>

#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell::client;

// An unsigned 32-bit decimal: one optional "+", then digits only.
std::expected<std::string, std::string> block_number(std::string_view argument) {
  if (argument.starts_with('+')) argument.remove_prefix(1);
  std::uint32_t height = 0;
  const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), height);
  const bool digits_only = !argument.empty() && argument.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits_only || ec != std::errc{} || end != argument.data() + argument.size())
    return std::unexpected(std::string("Please enter a valid number\n"));
  return std::to_string(height);
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./chain_peek_level <block_number>\n",
                     .arguments = Arguments::One,
                     .argument_rule = block_number,
                     .command = 9,  // block_by_height
                     .reply = block_reply});
}
