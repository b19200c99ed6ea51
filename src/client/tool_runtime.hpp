// The start of a tool: its main routine run to the end on an I/O context of
// the calling thread.
//
// A tool does one thing at a time (a prompt, a session, a file), so its
// runtime is the calling thread alone: no worker thread is started, so none
// can fail to start under a service's or a container's memory limits, and
// nothing waits on one. run_tool_routine returns the routine's exit status;
// when the I/O context itself cannot be made (no descriptor left for its
// event queue) it writes "Failed building the Runtime: REASON" on standard
// error and returns 1. run_to_end runs one awaitable to its end on a context
// of its own, for a blocking step inside a tool (a lookup inside a prompt);
// an exception the awaitable throws is thrown again to the caller. Neither
// uses std::future completions: those run through Asio's system context,
// whose pool of two threads per core is started on first use and joined
// for ever when a thread could not be made.
//
// The tools' line printers (print_line, print_text) are those of the
// prompts, which flush at once so prompts and results keep their order.
#pragma once
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "client/prompt.hpp"

namespace tarnwickfell::client {

inline constexpr std::string_view kRuntimeFailureText = "Failed building the Runtime";

int run_tool_routine(const std::function<asio::awaitable<int>()>& routine);

template <typename T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result.emplace(std::move(value));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace tarnwickfell::client
