// The tools' routine runner: a routine run to its end on the calling thread.
#include "client/tool_runtime.hpp"

#include <string>
#include <system_error>

namespace tarnwickfell::client {

int run_tool_routine(const std::function<asio::awaitable<int>()>& routine) {
  std::optional<asio::io_context> io;
  try {
    io.emplace();
  } catch (const std::system_error& error) {
    print_line(stderr, std::string(kRuntimeFailureText) + ": " + error.what());
    return 1;
  }
  int status = 1;
  std::exception_ptr failure;
  asio::co_spawn(*io, routine(), [&](std::exception_ptr error, int value) {
    failure = error;
    status = value;
  });
  io->run();
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace tarnwickfell::client
