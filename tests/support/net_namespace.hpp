// Tests that need publicly routable addresses: the calling process enters a
// network namespace of its own, with the given addresses on its loopback.
#pragma once
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

namespace tarnwickfell::test {

// A new network namespace (with a user namespace mapping this user to root
// when not root already), loopback up and each address added to it as /32.
// Call it before any thread starts; children started later share it.
inline bool enter_loopback_namespace(std::initializer_list<const char*> addresses) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  std::string cmd = "ip link set lo up";
  for (const char* address : addresses) cmd += std::string(" && ip addr add ") + address + "/32 dev lo";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace tarnwickfell::test
