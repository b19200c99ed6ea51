// The way out of a program for the failures a user meets, as opposed to the
// panic path (fatal.hpp) for faults of the program itself.
//
// exit_with_message writes the system's text and a line feed on standard
// error (after flushing standard output, so the order of the lines holds)
// and ends the process with the status the program gives for that failure:
// an input refused, no terminal to ask on, a file refused. No location, no
// panic hook: nothing inside the program went wrong. Like the panic path it
// runs no exit handlers, which could wait on state of threads that are gone.
#pragma once
#include <string_view>

namespace tarnwickfell::base {

[[noreturn]] void exit_with_message(std::string_view text, int status);

}  // namespace tarnwickfell::base
