#include "platform/linux/link_dump.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Netlink structures are padded to four bytes.
constexpr size_t Aligned(size_t length) { return (length + 3u) & ~size_t{3}; }

// A socket closed on every way out of the dump.
class RouteSocket {
 public:
  RouteSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~RouteSocket() {
    if (fd_ >= 0) close(fd_);
  }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

template <typename T>
T Read(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The kernel may give the counters both as 64-bit and as 32-bit fields of
// the same names; one template reads either (the 64-bit ones win).
template <typename Stats>
void TakeStats(const uint8_t* payload, size_t length, LinkFacts* link) {
  if (length < sizeof(Stats)) return;
  const auto stats = Read<Stats>(payload);
  link->rx_bytes = stats.rx_bytes;
  link->rx_packets = stats.rx_packets;
  link->rx_multicast = stats.multicast;
  link->rx_dropped = stats.rx_dropped;
  link->rx_errors = stats.rx_errors;
  link->tx_bytes = stats.tx_bytes;
  link->tx_packets = stats.tx_packets;
  link->tx_dropped = stats.tx_dropped;
  link->tx_errors = stats.tx_errors;
}

// One RTM_NEWLINK message: the ifinfomsg and its attributes.
bool ParseLink(const uint8_t* body, size_t length, LinkFacts* link) {
  if (length < sizeof(ifinfomsg)) return false;
  const auto info = Read<ifinfomsg>(body);
  link->index = static_cast<uint32_t>(info.ifi_index);
  link->hardware_type = info.ifi_type;
  link->flags = info.ifi_flags;
  bool have_stats64 = false;
  size_t offset = Aligned(sizeof(ifinfomsg));
  while (offset + sizeof(rtattr) <= length) {
    const auto attribute = Read<rtattr>(body + offset);
    if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > length) return false;
    const uint8_t* payload = body + offset + Aligned(sizeof(rtattr));
    const size_t payload_length = attribute.rta_len - Aligned(sizeof(rtattr));
    switch (attribute.rta_type) {
      case IFLA_IFNAME:
        link->name.assign(reinterpret_cast<const char*>(payload),
                          strnlen(reinterpret_cast<const char*>(payload), payload_length));
        break;
      case IFLA_ADDRESS:
        link->address.assign(payload, payload_length);
        break;
      case IFLA_MTU:
        if (payload_length >= sizeof(uint32_t)) link->mtu = Read<uint32_t>(payload);
        break;
      case IFLA_OPERSTATE:
        if (payload_length >= 1) link->operational_state = payload[0];
        break;
      case IFLA_STATS64:
        TakeStats<rtnl_link_stats64>(payload, payload_length, link);
        have_stats64 = true;
        break;
      case IFLA_STATS:
        if (!have_stats64) TakeStats<rtnl_link_stats>(payload, payload_length, link);
        break;
      default:
        break;
    }
    offset += Aligned(attribute.rta_len);
  }
  return true;
}

}  // namespace

bool ParseLinkMessages(const uint8_t* data, size_t length, uint32_t sequence,
                       std::vector<LinkFacts>* links, bool* failed) {
  size_t offset = 0;
  while (offset + sizeof(nlmsghdr) <= length) {
    const auto header = Read<nlmsghdr>(data + offset);
    if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > length) {
      *failed = true;
      return true;
    }
    // Answers to someone else's request on this socket are not ours.
    if (header.nlmsg_seq == sequence) {
      const uint8_t* body = data + offset + Aligned(sizeof(nlmsghdr));
      const size_t body_length = header.nlmsg_len - Aligned(sizeof(nlmsghdr));
      if (header.nlmsg_type == NLMSG_DONE) {
        // A dump that the kernel could not finish ends with its error here.
        if (body_length >= sizeof(int) && Read<int>(body) < 0) *failed = true;
        return true;
      }
      if (header.nlmsg_type == NLMSG_ERROR) {
        *failed = true;
        return true;
      }
      if (header.nlmsg_type == RTM_NEWLINK) {
        LinkFacts link;
        if (!ParseLink(body, body_length, &link)) {
          *failed = true;
          return true;
        }
        links->push_back(std::move(link));
      }
    }
    offset += Aligned(header.nlmsg_len);
  }
  return false;
}

bool DumpLinks(std::vector<LinkFacts>* links) {
  links->clear();
  RouteSocket route;
  if (route.fd() < 0) return false;

  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  request.info.ifi_family = AF_UNSPEC;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(route.fd(), &request, sizeof request, 0,
             reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }

  // Large enough for any one message of a link dump (the kernel sizes its
  // dump messages to the reader's buffer, up to 32 KiB by default). Every
  // lookup dumps, so one buffer serves the thread's dumps for the whole run;
  // it is left unfilled, as recv writes what it reports.
  constexpr size_t kReceiveBytes = 64 * 1024;
  thread_local const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReceiveBytes]);
  for (;;) {
    // MSG_TRUNC makes recv tell the whole length of a message that did not
    // fit, so a cut message is noticed rather than parsed.
    const ssize_t received = recv(route.fd(), buffer.get(), kReceiveBytes, MSG_TRUNC);
    if (received < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (received == 0 || static_cast<size_t>(received) > kReceiveBytes) return false;
    // A dump that links changed under carries NLM_F_DUMP_INTR; its rows are
    // still each a real link, which is all the address lookup needs, so it
    // is taken as it is rather than asked again.
    bool failed = false;
    const bool done = ParseLinkMessages(buffer.get(), static_cast<size_t>(received),
                                        request.header.nlmsg_seq, links, &failed);
    if (failed) return false;
    if (done) return true;
  }
}
