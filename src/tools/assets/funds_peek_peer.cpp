// funds_peek_peer: prints every balance a node keeps for the address held in
// an address file (a wallet file or a text file with the address).
// Usage: funds_peek_peer [address_file]
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "chain/key_file_bounds.hpp"
#include "chain/wallet_file.hpp"
#include "client/account_input.hpp"
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"
#include "platform/line_editor.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// An address file is a wallet file or a text with the address alone.
constexpr base::FileBound kAddressFileBound{"address file", chain::kWalletFileBound.max_bytes};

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
  auto content = base::read_user_file(expand_home(path), kAddressFileBound);
  if (!content) return std::unexpected("Failed to read address file: " + content.error().text + "\n");
  auto address = address_file_text(base::as_bytes(std::string_view(*content)));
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
