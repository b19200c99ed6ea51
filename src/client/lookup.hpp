// The lookup skeleton: the one routine every lookup tool's main is, from the
// command line to the exit status, around the tool's one request.
//
// Abstraction. A lookup tool asks one node one question and prints the answer.
// A tool is described by a LookupTool (its usage text, how its argument turns
// into the request's input text, its command, which request-id rule it takes
// and how a reply payload becomes an Answer); run_lookup does the rest:
//   1. check the command line (usage text) and the argument (the tool's
//      message), before any prompt;
//   2. ask for the wallet path (trimmed) and the wallet key
//      (TARNWICKFELL_WALLET_PATH / TARNWICKFELL_WALLET_KEY answer them in advance);
//   3. load the wallet, or create it where no file exists, once for the run;
//   4. let the tool turn its argument into the input text with the wallet's
//      keys where it needs a node for that (a vanity name);
//   5. take the node endpoints from the settings (the configured nodes, or
//      the operator's own node alone) and call them in order, each
//      with the wallet's keys and the run's request id (uniform over 2^24; or
//      one drawn per node), until one reply gave a result or an error;
//   6. print the answer and end with its exit status (a tool with a follow-up
//      runs it on the node that gave the result, and its answer ends the run).
//
// Contract.
// - Exit status: 0 only when a result was printed on standard output.
//   kExitNoResult (1) when no result was printed: no node answered (the
//   closing text and the last session failure on standard error), the node
//   answered with an error (its text on standard error), the wallet could not
//   be opened, the input could not be prepared. kExitUsage (2) for a wrong
//   command line or a refused argument (the usage text or the tool's message
//   on standard output, nothing asked).
// - A reply is read by the tool's handler only in the forms the handler
//   checks for; anything else is the node's text or undecoded bytes and is
//   reported as an error, never decoded as numbers or records.
// - Every node text that reaches the terminal goes through
//   printable_node_text (control characters escaped).
#pragma once
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "client/node_session.hpp"

namespace tarnwickfell::client {

inline constexpr int kExitResult = 0;
inline constexpr int kExitNoResult = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kFailedToConnectText = "failed to connect\n";

// What a reply handler makes of one payload.
struct Answer {
  enum class Kind {
    Result,     // `text` is the result: standard output, the run ends with 0
    Error,      // no result: `text` (node text already escaped) on standard error, the run ends with 1
    NoAnswer,   // nothing to print: the next node is asked
  };
  Kind kind = Kind::NoAnswer;
  std::string text;  // printed followed by a line feed

  static Answer result(std::string text) { return {Kind::Result, std::move(text)}; }
  static Answer error(std::string text) { return {Kind::Error, std::move(text)}; }
  static Answer none() { return {Kind::NoAnswer, {}}; }
};

enum class RequestIds {
  OnePerRun,    // drawn at the start, the same for every node tried
  FreshPerNode  // drawn again before each node call
};

enum class Arguments {
  None,     // the program name alone; anything else prints the usage text
  One,      // exactly one argument, checked by `argument_rule`
  Ignored,  // not looked at (the settings reader may still see --config)
  Counted,  // `fewest` to `most` arguments, checked together by `arguments_rule`
};

// Turns the one argument into the request's input text, or gives the message
// printed for a bad argument (with its own final newline).
using ArgumentRule = std::function<std::expected<std::string, std::string>(std::string_view argument)>;
// The same for all arguments of a Counted tool.
using ArgumentsRule =
    std::function<std::expected<std::string, std::string>(std::span<const std::string_view> arguments)>;

// Where a refused argument's message goes.
enum class RefusalStream { Output, Error };

// Turns the checked input into the request's input with the wallet's keys
// (for a lookup of its own through the nodes); a failure is the text printed
// on standard error.
using InputPreparer =
    std::function<asio::awaitable<std::expected<std::string, std::string>>(std::string input, const WalletKeys& keys)>;

enum class Endpoints {
  Configured,  // the settings' Piggyback nodes, in order
  OwnNode,     // only the operator's own node (PUBLIC_IP, TESTNET_RPC_PORT)
};

using ReplyHandler = std::function<Answer(base::ByteView payload)>;

// What comes after a Result, on the node that gave it (a second request of
// the run, for instance): the answer that ends the run. An answer with an
// empty text prints nothing more.
using FollowUp = std::function<asio::awaitable<Answer>(asio::ip::tcp::endpoint node, const WalletKeys& keys,
                                                       std::string input)>;

struct LookupTool {
  std::string_view usage{};  // with its final newline
  Arguments arguments = Arguments::None;
  ArgumentRule argument_rule{};  // Arguments::One only; empty: the argument as typed
  ArgumentsRule arguments_rule{};  // Arguments::Counted only
  std::size_t fewest = 0, most = 0;  // Arguments::Counted only
  RefusalStream refusal_stream = RefusalStream::Output;
  InputPreparer prepare_input{};  // optional
  std::uint64_t command = 0;
  Endpoints endpoints = Endpoints::Configured;
  RequestIds request_ids = RequestIds::OnePerRun;
  ReplyHandler reply{};
  FollowUp follow_up{};  // optional
  std::string_view closing_text = kFailedToConnectText;  // when no node answered
  SessionLimits limits{};
};

// The tool's whole program: returns the process exit status.
int run_lookup(int argc, char** argv, const LookupTool& tool);

// The argument checked by the request builder of `command` before any prompt
// (trimmed first when `trim`): the input text, or the builder's refusal text.
ArgumentRule checked_by_request_builder(std::uint64_t command, bool trim);

// The wallet questions answered (trimmed path, key; the environment first)
// and the wallet opened or created: its keys, or "Wallet decryption failed: "
// and the loader's text.
std::expected<WalletKeys, std::string> ask_and_open_wallet();

// A block number as the tools read it: an unsigned 32-bit decimal, one
// optional "+", then digits only (no blanks); nothing otherwise.
std::optional<std::uint32_t> parse_block_number(std::string_view text);

// The argument rule of a block number: its plain decimal text, or
// "Please enter a valid number".
std::expected<std::string, std::string> block_number_argument(std::string_view argument);

// A request id uniform over 0 to 16,777,215.
protocol::RequestId draw_request_id();

}  // namespace tarnwickfell::client
