// The lookup skeleton: command line, prompts, wallet, node endpoints, one
// session per endpoint until a node answers, and the exit status.
#include "client/lookup.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <random>
#include <vector>

#include "base/utf8.hpp"
#include "client/prompt.hpp"
#include "client/request_builder.hpp"
#include "client/terminal_text.hpp"
#include "client/tool_wallet.hpp"

namespace tarnwickfell::client {
namespace {

void print_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void print_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

WalletKeys copy_keys(const WalletKeys& keys) { return WalletKeys{keys.public_key, keys.private_key}; }

// The run after the command line was accepted: the exit status.
asio::awaitable<int> run_sessions(const LookupTool& tool, std::string input) {
  const std::string path(base::trim_white_space(wallet_path_answer()));
  const base::SecretString wallet_key = wallet_key_answer();

  auto wallet = create_tool_wallet(wallet_key, std::filesystem::path(path));
  if (!wallet) {
    print_line(stderr, "Wallet decryption failed: " + wallet.error());
    co_return kExitNoResult;
  }
  const WalletKeys keys{wallet->public_key, wallet->private_key};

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
  for (const std::string& endpoint_text : resolve_node_address()) {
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
  if (last_failure.empty()) last_failure = "no node endpoint in the settings";
  print_line(stderr, "last failure: " + last_failure);
  print_text(stderr, tool.closing_text);
  co_return kExitNoResult;
}

}  // namespace

ArgumentRule checked_by_request_builder(std::uint64_t command, bool trim) {
  return [command, trim](std::string_view argument) -> std::expected<std::string, std::string> {
    const std::string input(trim ? base::trim_white_space(argument) : argument);
    auto frame = build_request(command, protocol::RequestId{}, input);
    if (!frame) return std::unexpected(frame.error() + "\n");
    return input;
  };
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

  asio::io_context io;
  auto status = asio::co_spawn(io, run_sessions(tool, std::move(input)), asio::use_future);
  io.run();
  return status.get();
}

}  // namespace tarnwickfell::client
