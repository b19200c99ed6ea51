// The slot of the node's main routine; the default is the main routine itself.
#include "node/node_routine.hpp"

#include <mutex>

#include "node/node_runtime.hpp"

namespace tarnwickfell::node {

namespace {

std::mutex g_routine_mutex;
NodeRoutine g_routine;

}  // namespace

void set_node_routine(NodeRoutine routine) {
  std::lock_guard lock(g_routine_mutex);
  g_routine = std::move(routine);
}

std::expected<void, std::string> run_node(const NodeRunContext& context) {
  NodeRoutine routine;
  {
    std::lock_guard lock(g_routine_mutex);
    routine = g_routine;
  }
  if (routine) return routine(context);
  return run_node_runtime(context, process_runtime_sources());
}

}  // namespace tarnwickfell::node
