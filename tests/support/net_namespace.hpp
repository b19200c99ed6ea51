// Tests that need publicly routable addresses: the calling process enters a
// network namespace of its own, with the given addresses on its loopback.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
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

// Joins the named network namespace `name` that process `holder` keeps under
// its own /run/netns (as `ip netns add` makes them), entering the holder's
// user namespace first when it has one of its own. Call it in a child before
// any thread starts; sockets made afterwards live in that namespace.
inline bool enter_held_namespace(pid_t holder, const std::string& name) {
  const std::string proc = "/proc/" + std::to_string(holder);
  struct stat own{}, theirs{};
  if (::stat("/proc/self/ns/user", &own) != 0 || ::stat((proc + "/ns/user").c_str(), &theirs) != 0) return false;
  // Opened first, as this user: the holder's /run is reached through its root.
  const int net = ::open((proc + "/root/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (net < 0) return false;
  bool entered = true;
  if (own.st_ino != theirs.st_ino) {
    const int user = ::open((proc + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC);
    entered = user >= 0 && ::setns(user, CLONE_NEWUSER) == 0;
    if (user >= 0) ::close(user);
  }
  entered = entered && ::setns(net, CLONE_NEWNET) == 0;
  ::close(net);
  return entered;
}

}  // namespace tarnwickfell::test
