// The lookup skeleton: command line, prompts, wallet, node endpoints, one
// session per endpoint until a node answers, and the exit status.
#include "client/lookup.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

#include "base/utf8.hpp"
#include "client/prompt.hpp"
#include "client/request_builder.hpp"
#include "client/terminal_text.hpp"
#include "client/tool_runtime.hpp"
#include "client/tool_wallet.hpp"

namespace tarnwickfell::client {
namespace {

WalletKeys copy_keys(const WalletKeys& keys) { return WalletKeys{keys.public_key, keys.private_key}; }

// The run after the command line was accepted: the exit status.
asio::awaitable<int> run_sessions(const LookupTool& tool, std::string input) {
  auto opened = ask_and_open_wallet();
  if (!opened) {
    print_line(stderr, opened.error());
    co_return kExitNoResult;
  }
  const WalletKeys keys = std::move(*opened);

  if (tool.prepare_input) {
    auto preparing = tool.prepare_input(std::move(input), keys);
    auto prepared = co_await std::move(preparing);
    if (!prepared) {
      print_line(stderr, prepared.error());
      co_return kExitNoResult;
    }
    input = std::move(*prepared);
  }

  const bool one_id = tool.request_ids == RequestIds::OnePerRun;
  const protocol::RequestId run_id = draw_request_id();
  std::string last_failure;
  const auto endpoints = tool.endpoints == Endpoints::OwnNode ? own_node_endpoint() : resolve_node_address();
  for (const std::string& endpoint_text : endpoints) {
    auto endpoint = parse_endpoint_text(endpoint_text);
    if (!endpoint) {  // the resolver writes only socket addresses
      last_failure = endpoint_text + ": " + endpoint.error();
      continue;
    }
    NodeCall call{copy_keys(keys), input, *endpoint, tool.command, one_id ? run_id : draw_request_id()};
    auto payload = co_await node_call(std::move(call), tool.limits);
    if (!payload) {
      last_failure = endpoint_text + ": " + payload.error().text;
      continue;
    }
    Answer answer = tool.reply(*payload);
    if (answer.kind == Answer::Kind::Result && tool.follow_up) {
      print_line(stdout, answer.text);
      auto following = tool.follow_up(*endpoint, keys, input);
      answer = co_await std::move(following);
      if (answer.kind == Answer::Kind::NoAnswer) answer.kind = Answer::Kind::Error;
      if (answer.text.empty()) co_return answer.kind == Answer::Kind::Result ? kExitResult : kExitNoResult;
    }
    switch (answer.kind) {
      case Answer::Kind::Result:
        print_line(stdout, answer.text);
        co_return kExitResult;
      case Answer::Kind::Error:
        print_line(stderr, answer.text);
        co_return kExitNoResult;
      case Answer::Kind::NoAnswer:
        last_failure = endpoint_text + ": the node's reply was empty";
        break;
    }
  }
  if (last_failure.empty()) last_failure = no_endpoint_reason(tool.endpoints == Endpoints::OwnNode);
  print_line(stderr, "last failure: " + last_failure);
  print_text(stderr, tool.closing_text);
  co_return kExitNoResult;
}

}  // namespace

std::expected<WalletKeys, std::string> ask_and_open_wallet() {
  const std::string path(base::trim_white_space(wallet_path_answer()));
  const base::SecretString wallet_key = wallet_key_answer();
  auto wallet = create_tool_wallet(wallet_key, std::filesystem::path(path));
  if (!wallet) return std::unexpected("Wallet decryption failed: " + wallet.error());
  return WalletKeys{wallet->public_key, wallet->private_key};
}

ArgumentRule checked_by_request_builder(std::uint64_t command, bool trim) {
  return [command, trim](std::string_view argument) -> std::expected<std::string, std::string> {
    const std::string input(trim ? base::trim_white_space(argument) : argument);
    auto frame = build_request(command, protocol::RequestId{}, input);
    if (!frame) return std::unexpected(frame.error() + "\n");
    return input;
  };
}

std::optional<std::uint32_t> parse_block_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t height = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), height);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return height;
}

std::expected<std::string, std::string> block_number_argument(std::string_view argument) {
  const auto height = parse_block_number(argument);
  if (!height) return std::unexpected(std::string("Please enter a valid number\n"));
  return std::to_string(*height);
}

protocol::RequestId draw_request_id() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> id(0, 0xFF'FFFF);
  return protocol::request_id_from_number(id(generator));
}

int run_lookup(int argc, char** argv, const LookupTool& tool) {
  std::FILE* const refusals = tool.refusal_stream == RefusalStream::Error ? stderr : stdout;
  std::string input;
  switch (tool.arguments) {
    case Arguments::None:
      if (argc != 1) {
        print_text(stdout, tool.usage);
        return kExitUsage;
      }
      break;
    case Arguments::One: {
      if (argc != 2) {
        print_text(stdout, tool.usage);
        return kExitUsage;
      }
      if (!tool.argument_rule) {
        input = argv[1];
        break;
      }
      auto checked = tool.argument_rule(argv[1]);
      if (!checked) {
        print_text(refusals, checked.error());
        return kExitUsage;
      }
      input = std::move(*checked);
      break;
    }
    case Arguments::Counted: {
      const auto count = static_cast<std::size_t>(argc - 1);
      if (count < tool.fewest || count > tool.most) {
        print_text(stdout, tool.usage);
        return kExitUsage;
      }
      const std::vector<std::string_view> arguments(argv + 1, argv + argc);
      auto checked = tool.arguments_rule(arguments);
      if (!checked) {
        print_text(refusals, checked.error());
        return kExitUsage;
      }
      input = std::move(*checked);
      break;
    }
    case Arguments::Ignored:
      break;
  }

  return run_tool_routine([&] { return run_sessions(tool, std::move(input)); });
}

}  // namespace tarnwickfell::client
