// A network namespace of a test's own, made for a child process and gone
// with it: its links are no one else's, and nothing done in it reaches the
// host's.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

// Runs `body` in a child process inside a network namespace of its own and
// answers the child's exit status: what `body` answered, 2 when no
// namespace could be made, -1 when the child did not end of itself.
inline int InOwnNetworkNamespace(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Brings up the loopback of the namespace the process is in: a new
// namespace's is down, and libpcap opens only links that are up.
inline bool BringLoopbackUp() {
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
  close(control);
  return up;
}
