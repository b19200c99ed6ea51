// The node program's entry: one of the four service commands, service mode
// when the node's systemd unit started the process (its environment marker
// names the service), or else the console node: data folders, the hidden
// wallet-key prompt, logging and the panic hook, then the node routine until
// it returns or SIGINT/SIGTERM asks it to stop.
#pragma once
#include <span>
#include <string>

namespace tarnwickfell::node {

// Process arguments (the program's path first); gives the exit code.
int node_main(std::span<const std::string> args);

// Whether the environment marker of the node's unit is present.
bool started_by_service_unit();

}  // namespace tarnwickfell::node
