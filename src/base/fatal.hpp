// The one fatal path of every program. panic() describes the failure as
// "panicked at FILE:LINE:COLUMN:\nMESSAGE" and hands it to the installed hook
// (the node's hook logs it and exits 1). Without a hook, or if the hook
// returns, the description goes to standard error and the process exits 101.
#pragma once
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace tarnwickfell::base {

struct PanicInfo {
  std::string location;  // file:line:column
  std::string message;
  // "panicked at " + location + ":" + line feed + message
  std::string description() const;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the process-wide hook; an empty hook restores the default.
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace tarnwickfell::base
