// The ban and unban tools' one routine: the operator's own node asked to
// block (command 26) or unblock (command 27) one IP address.
//
// Contract. The argument is trimmed and must read as an IP address before
// anything is asked. The request carries the IP text signed with the
// operator's wallet, and goes only to the operator's own node (PUBLIC_IP
// and TESTNET_RPC_PORT of the settings), never to another configured node:
// the signature proves the node's owner and must not be handed to anyone
// else. The node verifies it over its own text form of the 16 address bytes
// (dotted IPv4, or shortest lower-case IPv6), so only that form passes. The
// node's answer ("blocked", "unblocked") is the result; its "error: ..."
// answer is printed on standard error and the run ends with status 1. Exit
// statuses as the lookup skeleton's.
#pragma once
#include <cstdint>
#include <string_view>

namespace tarnwickfell::client {

inline constexpr std::uint64_t kBlockPeerIpCommand = 26;
inline constexpr std::uint64_t kUnblockPeerIpCommand = 27;

int run_peer_ban(int argc, char** argv, std::uint64_t command, std::string_view usage);

}  // namespace tarnwickfell::client
