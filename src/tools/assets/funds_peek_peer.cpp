// funds_peek_peer: prints every balance a node keeps for the address held in
// an address file (a wallet file or a text file with the address).
// Usage: funds_peek_peer [address_file]
#include "base/utf8.hpp"
#include "client/account_input.hpp"
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"
#include "platform/line_editor.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

constexpr std::size_t kLargestAddressFile = 1 << 20;

// The address file's path (the argument, or asked once), read before the
// wallet questions: the address text in it.
std::expected<std::string, std::string> address_from_file(std::span<const std::string_view> arguments) {
  std::string path;
  if (arguments.empty()) {
    auto line = platform::read_edited_line("Please enter the path to the file containing the wallet address: ");
    if (!line) {
      if (line.error().failure != platform::LineEditFailure::Other) return std::unexpected(std::string("Input cancelled\n"));
      return std::unexpected("Failed to read address file path: " + line.error().text + "\n");
    }
    path = std::string(base::trim_white_space(*line));
  } else {
    path = std::string(arguments[0]);
  }
  auto content = read_file_head(expand_home(path), kLargestAddressFile + 1);
  if (!content) return std::unexpected("Failed to read address file: " + content.error() + "\n");
  if (content->size() > kLargestAddressFile) return std::unexpected(std::string("Failed to read address file: larger than 1 MiB\n"));
  auto address = address_file_text(*content);
  if (!address) return std::unexpected(address.error() + "\n");
  return account_argument(*address);
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./funds_peek_peer <address_file>\n",
                     .arguments = Arguments::Counted,
                     .arguments_rule = address_from_file,
                     .fewest = 0,
                     .most = 1,
                     .refusal_stream = RefusalStream::Error,
                     .prepare_input = resolve_account,
                     .command = 23,  // address_complete_balance_sheet
                     .reply = balance_sheet_reply});
}
