// The one-routine start of a networked tool: its main routine run to the end
// on an I/O context of its own, and the tools' line printers.
//
// run_tool_routine spawns the routine, runs the context until it ends and
// returns the routine's exit status. print_line / print_text write to the
// stream and flush at once, so prompts and results keep their order.
#pragma once
#include <asio/awaitable.hpp>
#include <cstdio>
#include <functional>
#include <string_view>

namespace tarnwickfell::client {

int run_tool_routine(const std::function<asio::awaitable<int>()>& routine);

void print_line(std::FILE* stream, std::string_view text);
void print_text(std::FILE* stream, std::string_view text);

}  // namespace tarnwickfell::client
