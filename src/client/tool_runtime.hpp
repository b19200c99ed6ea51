// The one-routine start of a networked tool: its main routine run to the end
// on an I/O context of its own.
//
// run_tool_routine spawns the routine, runs the context until it ends and
// returns the routine's exit status. The tools' line printers (print_line,
// print_text) are those of the prompts, which flush at once so prompts and
// results keep their order.
#pragma once
#include <asio/awaitable.hpp>
#include <cstdio>
#include <functional>
#include <string_view>

#include "client/prompt.hpp"

namespace tarnwickfell::client {

int run_tool_routine(const std::function<asio::awaitable<int>()>& routine);

}  // namespace tarnwickfell::client
