#include "platform/linux/descriptor_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

volatile std::sig_atomic_t g_hung_up = 0;

void NoteHangup(int /*signal*/) { g_hung_up = 1; }

// True once `fd` is ready for `events` or has failed (the next call then
// tells which); false when it cannot be waited on.
bool WaitFor(int fd, short events) {
  pollfd watched{fd, events, 0};
  for (;;) {
    const int ready = poll(&watched, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void DescriptorTerminal::Write(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(output_, bytes, length);
    if (written > 0) {
      bytes += written;
      length -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(output_, POLLOUT)) {
      continue;
    }
    return;
  }
}

bool EndInputOnHangup() {
  struct sigaction action {};
  action.sa_handler = NoteHangup;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting at the terminal returns, to be ended.
  action.sa_flags = 0;
  return sigaction(SIGHUP, &action, nullptr) == 0;
}

size_t DescriptorTerminal::Read(char* buffer, size_t room) {
  if (room == 0) return 0;
  for (;;) {
    if (g_hung_up != 0) return 0;
    const ssize_t got = read(input_, buffer, room);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(input_, POLLIN)) continue;
    return 0;
  }
}
