// swarm_peek: fetches the torrent record of one block from the configured
// nodes and prints it as the torrent JSON document.
// Usage: swarm_peek <block_number>
#include "chain/torrent.hpp"
#include "client/lookup.hpp"
#include "client/lookup_replies.hpp"

namespace {

using namespace tarnwickfell;
using namespace tarnwickfell::client;

// A record that decodes is the result; anything else is the node's text (or
// its bytes) and never read as a record.
Answer torrent_reply(base::ByteView payload) {
  auto torrent = chain::parse_torrent_metadata(payload);
  if (!torrent) return undecoded_reply(payload);
  return json_result(chain::torrent_to_json(*torrent));
}

}  // namespace

int main(int argc, char** argv) {
  return run_lookup(argc, argv,
                    {.usage = "Usage: ./swarm_peek <block_number>\n",
                     .arguments = Arguments::One,
                     .argument_rule = block_number_argument,
                     .command = 12,  // torrent_by_block
                     .reply = torrent_reply});
}
