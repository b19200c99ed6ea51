// The tools' routine runner: a routine run to its end on an I/O context of its own.
#include "client/tool_runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace tarnwickfell::client {

int run_tool_routine(const std::function<asio::awaitable<int>()>& routine) {
  asio::io_context io;
  auto status = asio::co_spawn(io, routine(), asio::use_future);
  io.run();
  return status.get();
}

}  // namespace tarnwickfell::client
