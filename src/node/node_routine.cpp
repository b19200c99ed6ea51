// The slot of the node's main routine and its default stand-in.
#include "node/node_routine.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/log.hpp"

namespace tarnwickfell::node {

namespace {

std::mutex g_routine_mutex;
NodeRoutine g_routine;

std::expected<void, std::string> wait_for_stop(const NodeRunContext& context) {
  base::log_warn("tarnwickfell_node", "{}", kRoutineMissingText);
  if (!context.service_mode) {
    std::fputs(kRoutineMissingText.data(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, context.stop, [] { return false; });
  return {};
}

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
  return routine ? routine(context) : wait_for_stop(context);
}

}  // namespace tarnwickfell::node
