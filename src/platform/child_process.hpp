// Child programs of the tools, started from an argument list (never through a
// command shell): run to their end with their output captured or shown, or
// started in the background; optionally as another system user.
//
// Contract.
// - The program is found by its path, or on PATH when the name holds no
//   slash. The environment is the caller's with `set` added or replaced and
//   `unset` removed; nothing else of the caller's reaches the child's
//   argument list.
// - `input` is the child's whole standard input (a pipe closed after it, so
//   an empty input is the end of input at once): secrets handed to a child
//   go there or into its environment, never onto its command line, which
//   every local user can read.
// - `as_user`: the child drops to that user's uid and gid (supplementary
//   groups cleared) before it executes, and starts in "/". Only root can.
// - The caller ignores SIGPIPE from the first run on, so feeding a child that
//   ended early fails the write instead of ending the caller.
// - A program that cannot be started is a failure with the system's message;
//   a program that runs and fails is a result with its exit status.
#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.hpp"

namespace tarnwickfell::platform {

struct ChildOptions {
  std::map<std::string, base::SecretString> set{};  // environment entries added or replaced
  std::vector<std::string> unset{};               // environment entries removed
  base::SecretString input{};                     // the whole standard input
  std::optional<std::string> as_user{};
  bool capture = true;  // false: the child writes to the caller's standard output and error
};

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out{};  // captured only
  std::string err{};
};

std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const ChildOptions& options);

// Starts the program in a session of its own, standard input from /dev/null
// and both outputs appended to `log_file` (opened by the child, so as the
// child's user), and does not wait for it.
std::expected<void, std::string> start_background_child(const std::vector<std::string>& argv,
                                                        const ChildOptions& options, const std::string& log_file);

}  // namespace tarnwickfell::platform
