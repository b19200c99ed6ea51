// operator_ban_host: has the operator's own node block one IP address.
// Usage: operator_ban_host <ip>
#include "client/peer_ban.hpp"

int main(int argc, char** argv) {
  using namespace tarnwickfell::client;
  return run_peer_ban(argc, argv, kBlockPeerIpCommand, "Usage: ./operator_ban_host <ip>\n");
}
