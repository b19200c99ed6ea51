// The panic path: describe, hand to the hook, flush, exit.
#include "base/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace tarnwickfell::base {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
PanicHook& hook_slot() {
  static PanicHook h;
  return h;
}

// Source paths are shown from the tree's "src/" (or "tests/") folder on.
std::string short_file(const char* file) {
  std::string_view f = file;
  for (std::string_view top : {"/src/", "/tests/"}) {
    if (auto at = f.rfind(top); at != std::string_view::npos) {
      f.remove_prefix(at + 1);
      break;
    }
  }
  return std::string(f);
}

}  // namespace

std::string PanicInfo::description() const { return "panicked at " + location + ":\n" + message; }

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void panic(std::string_view message, std::source_location where) {
  static std::atomic<bool> panicking{false};
  PanicInfo info{short_file(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                     std::to_string(where.column()),
                 std::string(message)};
  if (panicking.exchange(true)) {
    // A panic inside the hook: no second report, just end.
    std::fflush(nullptr);
    ::_exit(101);
  }
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(info);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", info.description().c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace tarnwickfell::base
