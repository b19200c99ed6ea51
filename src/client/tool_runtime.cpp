// The tools' routine runner and flushed line printers.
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

void print_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void print_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace tarnwickfell::client
