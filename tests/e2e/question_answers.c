/* Preloaded into one run: the kernel's routing netlink answers the run's
 * dumps (its listing of the links) as usual, but not its questions about
 * one link or one link's queue, as a kernel under load or a socket whose
 * answers are lost would. QUESTION_ANSWERS says how:
 *   none     every question after the listing is refused (ENOBUFS), each
 *            time it is asked;
 *   lose-N   the first N questions are taken and never answered; the
 *            rest are answered as usual.
 * Every other socket and message goes through untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/netlink.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

/* glibc's own type for the address, a transparent union with _GNU_SOURCE. */
typedef ssize_t (*SendtoFn)(int, const void *, size_t, int, __CONST_SOCKADDR_ARG, socklen_t);

static SendtoFn RealSendto(void) {
  static SendtoFn real = NULL;
  /* POSIX's way of taking a function from dlsym. */
  if (real == NULL) *(void **)(&real) = dlsym(RTLD_NEXT, "sendto");
  return real;
}

/* A request to the routing netlink that is no dump: one of the run's
 * questions. */
static int IsQuestion(int fd, const void *buffer, size_t length) {
  int protocol = 0;
  socklen_t size = sizeof protocol;
  struct sockaddr_nl own;
  socklen_t own_size = sizeof own;
  if (getsockname(fd, (struct sockaddr *)&own, &own_size) != 0 || own.nl_family != AF_NETLINK)
    return 0;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != NETLINK_ROUTE)
    return 0;
  if (length < sizeof(struct nlmsghdr)) return 0;
  struct nlmsghdr header;
  memcpy(&header, buffer, sizeof header);
  return (header.nlmsg_flags & NLM_F_REQUEST) != 0 &&
         (header.nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP;
}

ssize_t sendto(int fd, const void *buffer, size_t length, int flags, __CONST_SOCKADDR_ARG address,
               socklen_t address_length) {
  SendtoFn real = RealSendto();
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  const char *how = getenv("QUESTION_ANSWERS");
  if (how != NULL && IsQuestion(fd, buffer, length)) {
    static long lost = 0;
    if (strcmp(how, "none") == 0) {
      errno = ENOBUFS;
      return -1;
    }
    if (strncmp(how, "lose-", 5) == 0 && lost < strtol(how + 5, NULL, 10)) {
      ++lost;
      return (ssize_t)length;
    }
  }
  return real(fd, buffer, length, flags, address, address_length);
}
