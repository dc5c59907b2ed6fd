/* Preloaded into one run: the kernel's routing netlink cannot be opened,
 * as on a system whose security policy refuses the socket, so the run's
 * answer to a link list it cannot read can be seen end to end. Every other
 * socket is made as usual (libpcap's among them).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/netlink.h>
#include <stddef.h>
#include <sys/socket.h>

int socket(int domain, int type, int protocol) {
  if (domain == AF_NETLINK && protocol == NETLINK_ROUTE) {
    errno = EACCES;
    return -1;
  }
  int (*real)(int, int, int) = NULL;
  /* POSIX's way of taking a function from dlsym. */
  *(void **)(&real) = dlsym(RTLD_NEXT, "socket");
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(domain, type, protocol);
}
