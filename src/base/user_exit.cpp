// The user's failures: their text on standard error and the program's status.
#include "base/user_exit.hpp"

#include <cstdio>
#include <cstdlib>

namespace tarnwickfell::base {

void exit_with_message(std::string_view text, int status) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tarnwickfell::base
