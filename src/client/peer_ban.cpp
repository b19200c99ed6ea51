// The ban and unban routine on the lookup skeleton: the signed IP text to the
// operator's own node, its answer text printed.
#include "client/peer_ban.hpp"

#include "base/utf8.hpp"
#include "chain/keys.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"
#include "config/endpoints.hpp"

namespace tarnwickfell::client {

int run_peer_ban(int argc, char** argv, std::uint64_t command, std::string_view usage) {
  const LookupTool tool{
      .usage = usage,
      .arguments = Arguments::One,
      .argument_rule = [](std::string_view argument) -> std::expected<std::string, std::string> {
        std::string ip(base::trim_white_space(argument));
        if (!config::parse_ip_address(ip)) return std::unexpected(std::string("Invalid IP address\n"));
        return ip;
      },
      // The node's input: the IP text, "|" and its signature by the wallet.
      .prepare_input = [](std::string ip, const WalletKeys& keys) -> asio::awaitable<std::expected<std::string, std::string>> {
        co_return ip + "|" + chain::sign_with_wallet_key(ip, keys.private_key);
      },
      .command = command,
      .endpoints = Endpoints::OwnNode,
      .reply = [](base::ByteView payload) {
        std::string text = trimmed_node_text(payload);
        if (text.empty()) return Answer::none();
        if (is_node_error_text(payload)) return Answer::error(std::move(text));
        return Answer::result(std::move(text));
      },
  };
  return run_lookup(argc, argv, tool);
}

}  // namespace tarnwickfell::client
