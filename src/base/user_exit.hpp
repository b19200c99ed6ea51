// The way out of a program for the failures a user meets, as opposed to the
// panic path (fatal.hpp) for faults of the program itself; and the checked
// write of a program's output.
//
// exit_with_message writes the system's text and a line feed on standard
// error (after flushing standard output, so the order of the lines holds)
// and ends the process with the status the program gives for that failure:
// an input refused, no terminal to ask on, a file refused. No location, no
// panic hook: nothing inside the program went wrong. Like the panic path it
// runs no exit handlers, which could wait on state of threads that are gone.
//
// write_checked writes the text to the stream and flushes it. A result that
// could not be written is no result: when standard output does not take the
// whole text (a full disk, a closed stream, a reader that went away) the
// program ends with "Failed to write to stdout: " and the system's reason,
// status kExitOutputFailed. A failure on standard error is not reported:
// there is nowhere left to say it, and the run's status already tells.
//
// Every program that links this module starts with its three standard
// streams open: one that was closed is held by /dev/null, opened read-only
// for standard output and error, so that writes to it still fail as they
// would on the closed stream and no file the program opens can take its
// number (a wallet or a node connection would otherwise receive the output).
#pragma once
#include <cstdio>
#include <string_view>

namespace tarnwickfell::base {

inline constexpr int kExitOutputFailed = 1;

[[noreturn]] void exit_with_message(std::string_view text, int status);

void write_checked(std::FILE* stream, std::string_view text);

// A question's prompt on standard output, flushed: a failed write ends the
// program with "Failed to write to stdout: ", a failed flush with "Failed to
// flush stdout: ", and the reason, status kExitOutputFailed.
void write_prompt(std::string_view text);

// The reason of a failed write to standard output as the system states it.
[[noreturn]] void exit_output_failed(int os_error);

}  // namespace tarnwickfell::base
