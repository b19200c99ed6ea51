// Console questions of the tools: a visible line read from standard input
// after a prompt written to standard output.
//
// prompt_visible_line writes the prompt, flushes it and reads one line; the
// answer comes back with Unicode white space removed at both ends, empty at the
// end of input. A failed write, flush or read (input that is not UTF-8
// included) ends the program through the panic path.
#pragma once
#include <string>
#include <string_view>

namespace tarnwickfell::client {

std::string prompt_visible_line(std::string_view prompt);

}  // namespace tarnwickfell::client
