// motion_peek: prints a governance proposal as a node knows it (the node's
// JSON view, numbers as sent), named by its proposal key.
// Usage: motion_peek <proposal_key>
#include <algorithm>

#include "base/utf8.hpp"
#include "client/asset_replies.hpp"
#include "client/lookup.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// 64 hex digits, trimmed, sent in lower case.
std::expected<std::string, std::string> proposal_key(std::string_view argument) {
  std::string key = base::utf8_valid(argument) ? std::string(base::trim_white_space(argument)) : std::string();
  const bool hex = key.size() == 64 && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!hex) return std::unexpected(std::string("Proposal key must be 64 hexadecimal characters.\n"));
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./motion_peek <proposal_key>\n",
                     .arguments = Arguments::One,
                     .argument_rule = proposal_key,
                     .refusal_stream = RefusalStream::Error,
                     .command = 57,  // governance_proposal
                     .request_ids = RequestIds::FreshPerNode,
                     .reply = json_answer_reply});
}
