// operator_unban_host: has the operator's own node lift the block of one IP address.
// Usage: operator_unban_host <ip>
#include "client/peer_ban.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_peer_ban(argc, argv, kUnblockPeerIpCommand, "Usage: ./operator_unban_host <ip>\n");
}
