// The seam to the node's main routine: the entry point and service mode run
// whatever routine is installed here with the node wallet and a stop token.
//
// The main routine is its own module and installs itself with
// set_node_routine; until then the default routine says that the main
// routine is not built yet and waits for the stop. A routine returns at the
// end of the node's life, or early with an error text from its start-up; it
// must return soon after `stop` is requested.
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

inline constexpr std::string_view kRoutineMissingText =
    "The node main routine is not built yet; waiting for the stop signal.";

}  // namespace tarnwickfell::node
