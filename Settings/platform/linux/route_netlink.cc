#include "platform/linux/route_netlink.h"

#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

namespace {

// A dump arrives in datagrams of up to 32 KiB, and one link's answer can
// grow past a page with its statistics and many attributes: this much room
// takes any of them whole, as ethtool's own socket does.
constexpr size_t kReceiveBytes = 65536;

// The kernel answers a question at once, and each part of a long dump as
// soon as the last is read; an answer that has not come by then is lost,
// and is asked for again.
constexpr int kAnswerTimeoutMilliseconds = 500;

// Announcements pile up while the operator types; a large queue lets hours
// of link changes wait for the next Save. When it overflows nothing is lost
// unnoticed: the kernel says so (ENOBUFS), and the reader takes it as
// "anything may have changed".
constexpr int kAnnouncementQueueBytes = 1 << 20;

// Walks the messages of a datagram: false when it does not divide into
// whole messages (what follows a broken length cannot be trusted);
// `interrupted` tells whether any carries the kernel's mark of a dump that
// changed while it ran.
bool WalkDatagram(const uint8_t* data, size_t length, bool* interrupted) {
  *interrupted = false;
  const auto* message = reinterpret_cast<const nlmsghdr*>(data);
  int left = static_cast<int>(length);
  for (; mnl_nlmsg_ok(message, left); message = mnl_nlmsg_next(message, &left)) {
    if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0) *interrupted = true;
  }
  return left <= 0;
}

// What the rest of an answer given up on says, unread: 1 while it goes on,
// 0 at its end (NLMSG_DONE, or the kernel's error or acknowledgement), a
// negative errno for a datagram that does not divide into whole messages.
int PassOverDatagram(const uint8_t* datagram, size_t length, uint32_t sequence) {
  const auto* message = reinterpret_cast<const nlmsghdr*>(datagram);
  if (length < sizeof(nlmsghdr) || message->nlmsg_seq != sequence) return 1;
  int left = static_cast<int>(length);
  for (; mnl_nlmsg_ok(message, left); message = mnl_nlmsg_next(message, &left)) {
    if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) return 0;
  }
  return left <= 0 ? 1 : -EBADMSG;
}

}  // namespace

RouteNetlink::~RouteNetlink() { Close(); }

void RouteNetlink::Close() {
  if (socket_ != nullptr) mnl_socket_close(socket_);
  socket_ = nullptr;
  port_ = 0;
}

bool RouteNetlink::Open() {
  if (socket_ != nullptr) return true;
  if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) uint8_t[kReceiveBytes]);
  if (buffer_ == nullptr) return false;
  // Close-on-exec: the program runs nothing, but a socket must never leak
  // into a child of the capture library.
  socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (socket_ == nullptr) return false;
  if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
    Close();
    return false;
  }
  // Any process with the right to could otherwise send to the socket's port
  // (a root process in the namespace, flooding it): connected to the
  // kernel, the socket takes the kernel's messages alone.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (connect(mnl_socket_get_fd(socket_), reinterpret_cast<const sockaddr*>(&kernel),
              sizeof kernel) != 0) {
    Close();
    return false;
  }
  port_ = mnl_socket_get_portid(socket_);
  return true;
}

bool RouteNetlink::Join(unsigned group) {
  if (socket_ == nullptr) return false;
  int queue = kAnnouncementQueueBytes;
  // Best effort: the system's limit (rmem_max) may cap it, and an overflow
  // is still reported.
  setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  int member = static_cast<int>(group);
  if (mnl_socket_setsockopt(socket_, NETLINK_ADD_MEMBERSHIP, &member, sizeof member) != 0) {
    return false;
  }
  joined_ = true;
  return true;
}

nlmsghdr* RouteNetlink::Begin(Request* request, uint16_t type, uint16_t flags) {
  nlmsghdr* header = mnl_nlmsg_put_header(request->bytes);
  header->nlmsg_type = type;
  header->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  return header;
}

ssize_t RouteNetlink::Receive(int flags) {
  const bool wait = (flags & MSG_DONTWAIT) == 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMilliseconds);
  const int fd = mnl_socket_get_fd(socket_);
  for (;;) {
    if (wait) {
      // Whatever arrives meanwhile, the wait ends on time.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -ETIMEDOUT;
      pollfd readable{fd, POLLIN, 0};
      const int ready = poll(&readable, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno != EINTR) return -errno;
      if (ready <= 0) continue;
    }
    sockaddr_nl sender{};
    iovec part{buffer_.get(), kReceiveBytes};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t received = recvmsg(fd, &message, flags | MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (wait) continue;
        return -EAGAIN;
      }
      return -errno;
    }
    // Only the kernel speaks from port 0; another process's message is not
    // an answer, whatever it claims.
    if (sender.nl_pid != 0) continue;
    if ((message.msg_flags & MSG_TRUNC) != 0) return -EMSGSIZE;
    return received;
  }
}

int RouteNetlink::Ask(nlmsghdr* request, mnl_cb_t callback, void* data, Restart restart) {
  if (socket_ == nullptr) return -ENOTCONN;
  int outcome = 0;
  const auto first = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (attempt > 1) {
      if (std::chrono::steady_clock::now() - first >= kNoTryAfter) return outcome;
      std::this_thread::sleep_for(kPauseBetweenTries);
    }
    if (restart != nullptr) restart(data);
    bool delivered = false;
    outcome = AskOnce(request, callback, data, &delivered);
    const bool lost = outcome == -ENOBUFS || outcome == -ETIMEDOUT;
    if (!lost && outcome != -EINTR && outcome != -EBUSY) return outcome;
    if (delivered && restart == nullptr) return outcome;
    if (lost && !joined_) {
      Close();
      if (!Open()) return outcome;
    }
  }
  return outcome;
}

int RouteNetlink::AskOnce(nlmsghdr* request, mnl_cb_t callback, void* data, bool* delivered) {
  const uint32_t sequence = next_sequence_++;
  request->nlmsg_seq = sequence;
  if ((request->nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP) request->nlmsg_flags |= NLM_F_ACK;
  for (;;) {
    if (SendDatagram(request, request->nlmsg_len) >= 0) break;
    if (errno != EINTR) return -errno;
  }
  // The kernel goes on with a dump only as its parts are read, and refuses
  // the socket another dump (EBUSY) until this one has ended: a dump marked
  // interrupted is read to its end, unseen, so that it can be asked again.
  bool interrupted = false;
  for (;;) {
    const ssize_t received = Receive(0);
    if (received < 0) return static_cast<int>(received);
    const size_t length = static_cast<size_t>(received);
    const auto* first = reinterpret_cast<const nlmsghdr*>(buffer_.get());
    if (length >= sizeof(nlmsghdr) && first->nlmsg_seq == sequence) *delivered = true;
    int outcome = 1;
    if (!interrupted) {
      outcome = TakeDatagram(buffer_.get(), length, sequence, port_, callback, data);
      interrupted = outcome == -EINTR;
    }
    if (interrupted) {
      outcome = PassOverDatagram(buffer_.get(), length, sequence);
      if (outcome == 0) return -EINTR;
    }
    if (outcome <= 0) return outcome;
  }
}

ssize_t RouteNetlink::SendDatagram(const void* bytes, size_t length) {
  return mnl_socket_sendto(socket_, bytes, length);
}

int RouteNetlink::TakeDatagram(const uint8_t* datagram, size_t length, uint32_t sequence,
                               uint32_t port, mnl_cb_t callback, void* data) {
  const auto* first = reinterpret_cast<const nlmsghdr*>(datagram);
  // The rest of an answer given up on earlier (a time-out, an interrupted
  // dump) still arrives on this socket, under its own number.
  if (length < sizeof(nlmsghdr) || first->nlmsg_seq != sequence) return 1;
  bool interrupted = false;
  if (!WalkDatagram(datagram, length, &interrupted)) return -EBADMSG;
  if (interrupted) return -EINTR;
  errno = 0;
  const int outcome = mnl_cb_run(datagram, length, sequence, port, callback, data);
  if (outcome == MNL_CB_STOP) return 0;
  if (outcome == MNL_CB_ERROR) return errno != 0 ? -errno : -EPROTO;
  return 1;
}

int RouteNetlink::DrainAnnouncements(mnl_cb_t callback, void* data) {
  if (socket_ == nullptr) return -ENOTCONN;
  bool overflowed = false;
  for (;;) {
    const ssize_t received = Receive(MSG_DONTWAIT);
    if (received == -EAGAIN) break;
    if (received == -ENOBUFS) {
      // The kernel dropped announcements; the ones after the gap still come.
      overflowed = true;
      continue;
    }
    if (received < 0) return static_cast<int>(received);
    // Announcements carry no request's number or port: 0 turns both checks
    // off.
    if (mnl_cb_run(buffer_.get(), static_cast<size_t>(received), 0, 0, callback, data) ==
        MNL_CB_ERROR) {
      return errno != 0 ? -errno : -EPROTO;
    }
  }
  return overflowed ? -ENOBUFS : 0;
}
