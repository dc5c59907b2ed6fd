#include "platform/linux/sent_frame.h"

#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/net_tstamp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Each report names the send it belongs to, counted from 0 when the socket
// is asked to follow: the handle sends one frame, so its reports are key 0.
constexpr uint32_t kFrameKey = 0;

constexpr int kReportFlags = SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_TX_SOFTWARE |
                             SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                             SOF_TIMESTAMPING_OPT_TSONLY;

void TakeReport(const cmsghdr& message, OwnFrameState* frame) {
  if (message.cmsg_level != SOL_PACKET || message.cmsg_type != PACKET_TX_TIMESTAMP ||
      message.cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) {
    return;
  }
  sock_extended_err report;
  std::memcpy(&report, CMSG_DATA(&message), sizeof report);
  if (report.ee_errno != ENOMSG || report.ee_origin != SO_EE_ORIGIN_TIMESTAMPING ||
      report.ee_data != kFrameKey) {
    return;
  }
  if (report.ee_info == SCM_TSTAMP_SCHED) frame->entered_queue = true;
  if (report.ee_info == SCM_TSTAMP_SND) frame->reached_driver = true;
}

}  // namespace

bool KernelSendSocket::Follow(int socket) {
  const int flags = kReportFlags;
  return setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

void KernelSendSocket::Read(int socket, OwnFrameState* frame) {
  // The bytes first: the kernel queues a report before it frees the frame,
  // so a frame seen freed has its reports waiting already. A count that
  // cannot be read is no proof that the frame was freed.
  int unsent = 0;
  frame->held = ioctl(socket, SIOCOUTQ, &unsent) != 0 || unsent > 0;
  for (;;) {
    alignas(cmsghdr) unsigned char control[256];
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
         part = CMSG_NXTHDR(&message, part)) {
      TakeReport(*part, frame);
    }
  }
}

bool TableHasOtherTap(const std::string& table, uint64_t own_inode, uint32_t index) {
  size_t at = table.find('\n');  // past the heading
  while (at != std::string::npos && at + 1 < table.size()) {
    const size_t end = table.find('\n', at + 1);
    const std::string line =
        table.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    // sk RefCnt Type Proto Iface R Rmem User Inode
    char sk[32];
    int refcount = 0;
    int type = 0;
    unsigned proto = 0;
    long iface = 0;
    int running = 0;
    unsigned long rmem = 0;
    unsigned long user = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%31s %d %d %x %ld %d %lu %lu %llu", sk, &refcount, &type, &proto,
                    &iface, &running, &rmem, &user, &inode) != 9) {
      continue;
    }
    if (proto != ETH_P_ALL || running == 0 || inode == own_inode) continue;
    if (iface == 0 || iface == static_cast<long>(index)) return true;
  }
  return false;
}

bool KernelSendSocket::TappedByOthers(int socket, uint32_t index) {
  struct stat own {};
  if (fstat(socket, &own) != 0) return true;
  const int file = open("/proc/net/packet", O_RDONLY | O_CLOEXEC);
  if (file < 0) return true;
  std::string table;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(file, chunk, sizeof chunk);
    if (got > 0) {
      table.append(chunk, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    close(file);
    if (got < 0) return true;
    break;
  }
  return TableHasOtherTap(table, static_cast<uint64_t>(own.st_ino), index);
}
