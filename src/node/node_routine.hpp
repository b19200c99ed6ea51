// The seam to the node's main routine: the entry point and service mode run
// whatever routine is installed here with the node wallet and a stop token.
//
// By default the slot holds the node's main routine (node_runtime.hpp) over
// the process's settings; tests install a routine of their own with
// set_node_routine. A routine returns at the end of the node's life, or
// early with an error text from its start-up; it must return soon after
// `stop` is requested.
#pragma once
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "node/unlock_state.hpp"

namespace tarnwickfell::node {

struct NodeRunContext {
  NodeWallet wallet;
  std::stop_token stop;
  bool service_mode = false;
};

using NodeRoutine = std::function<std::expected<void, std::string>(const NodeRunContext& context)>;

// Installs `routine`; an empty one restores the default.
void set_node_routine(NodeRoutine routine);
// Runs the installed routine.
std::expected<void, std::string> run_node(const NodeRunContext& context);

}  // namespace tarnwickfell::node
