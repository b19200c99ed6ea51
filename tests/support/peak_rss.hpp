// The peak resident set of the test's own process, for attacks on a server
// that runs inside it: what an attack may make the server hold.
#pragma once
#include <cstddef>
#include <fstream>
#include <string>

namespace tarnwickfell::test {

// The peak resident set of this process, in bytes.
inline std::size_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// The peak reset to the present resident set, where the kernel lets a
// process reset its own; the peak after that.
inline std::size_t reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak_rss();
}

}  // namespace tarnwickfell::test
