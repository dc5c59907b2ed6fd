#include "platform/linux/link_query.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>

namespace {

// Netlink structures are padded to four bytes.
constexpr size_t Aligned(size_t length) { return (length + 3u) & ~size_t{3}; }

template <typename T>
T Read(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The counter structures have grown with kernel versions, and the kernel
// sends the size it knows: only the bytes up to the counter read here are
// required, so that an older kernel's shorter structure still counts.
template <typename Stats>
bool TakeTxDropped(const uint8_t* payload, size_t length, uint64_t* tx_dropped) {
  constexpr size_t kNeeded = offsetof(Stats, tx_dropped) + sizeof(Stats::tx_dropped);
  if (length < kNeeded) return false;
  decltype(Stats::tx_dropped) value;
  std::memcpy(&value, payload + offsetof(Stats, tx_dropped), sizeof value);
  *tx_dropped = value;
  return true;
}

// The ifinfomsg of an RTM_NEWLINK message and its attributes.
bool ParseLink(const uint8_t* body, size_t length, LinkFacts* link) {
  if (length < sizeof(ifinfomsg)) return false;
  const auto info = Read<ifinfomsg>(body);
  LinkFacts facts;
  facts.index = static_cast<uint32_t>(info.ifi_index);
  facts.hardware_type = info.ifi_type;
  facts.flags = info.ifi_flags;
  bool have_name = false, have_stats64 = false;
  size_t offset = Aligned(sizeof(ifinfomsg));
  while (offset + sizeof(rtattr) <= length) {
    const auto attribute = Read<rtattr>(body + offset);
    if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > length) return false;
    const uint8_t* payload = body + offset + Aligned(sizeof(rtattr));
    const size_t payload_length = attribute.rta_len - Aligned(sizeof(rtattr));
    switch (attribute.rta_type) {
      case IFLA_IFNAME:
        facts.name.assign(reinterpret_cast<const char*>(payload),
                          strnlen(reinterpret_cast<const char*>(payload), payload_length));
        have_name = !facts.name.empty();
        break;
      case IFLA_ADDRESS:
        facts.address.assign(payload, payload_length);
        break;
      case IFLA_OPERSTATE:
        if (payload_length >= 1) facts.operational_state = payload[0];
        break;
      case IFLA_STATS64:
        have_stats64 = TakeTxDropped<rtnl_link_stats64>(payload, payload_length, &facts.tx_dropped);
        break;
      case IFLA_STATS:
        if (!have_stats64) TakeTxDropped<rtnl_link_stats>(payload, payload_length, &facts.tx_dropped);
        break;
      default:
        break;
    }
    offset += Aligned(attribute.rta_len);
  }
  // A link always has a name; a reply without one is not to be trusted.
  if (!have_name) return false;
  *link = facts;
  return true;
}

// A socket closed on every way out of the query.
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

// Every query has a socket of its own, so the number only has to tell this
// query's answer from a stray message; it still differs from query to query.
std::atomic<uint32_t> g_next_sequence{1};

// A reply that fits here is received without a second allocation; the kernel
// sizes a single link's reply to what it holds, about 1.5 KiB for an
// ordinary Ethernet link.
constexpr size_t kUsualReplyBytes = 4096;

// The kernel answers a request for one link at once; the limit only keeps a
// kernel that never answers from stopping the run.
constexpr time_t kReplyTimeoutSeconds = 2;

}  // namespace

LinkReply ParseLinkReply(const uint8_t* data, size_t length, uint32_t sequence, LinkFacts* link) {
  if (data == nullptr || length < sizeof(nlmsghdr)) return LinkReply::kFailed;
  const auto header = Read<nlmsghdr>(data);
  if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length) return LinkReply::kFailed;
  if (header.nlmsg_seq != sequence) return LinkReply::kNotOurs;
  const uint8_t* body = data + Aligned(sizeof(nlmsghdr));
  const size_t body_length =
      header.nlmsg_len > Aligned(sizeof(nlmsghdr)) ? header.nlmsg_len - Aligned(sizeof(nlmsghdr)) : 0;
  switch (header.nlmsg_type) {
    case NLMSG_ERROR: {
      if (body_length < sizeof(int)) return LinkReply::kFailed;
      return Read<int>(body) == -ENODEV ? LinkReply::kNoSuchLink : LinkReply::kFailed;
    }
    case RTM_NEWLINK:
      return ParseLink(body, body_length, link) ? LinkReply::kLink : LinkReply::kFailed;
    default:
      return LinkReply::kFailed;
  }
}

LinkReply QueryLink(uint32_t index, LinkFacts* link) {
  if (index == 0 || index > static_cast<uint32_t>(INT32_MAX)) return LinkReply::kNoSuchLink;
  RouteSocket route;
  if (route.fd() < 0) return LinkReply::kFailed;
  const timeval timeout{kReplyTimeoutSeconds, 0};
  setsockopt(route.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // NLM_F_REQUEST alone, without NLM_F_DUMP: the kernel answers with this one
  // link, or with an error when no link has the index.
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = g_next_sequence.fetch_add(1, std::memory_order_relaxed);
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = static_cast<int>(index);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    if (sendto(route.fd(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) >= 0) {
      break;
    }
    if (errno != EINTR) return LinkReply::kFailed;
  }

  uint8_t usual[kUsualReplyBytes];
  std::unique_ptr<uint8_t[]> large;
  for (;;) {
    // MSG_PEEK with MSG_TRUNC tells the whole length of the waiting message
    // without taking it, so the buffer it is then received into cannot cut it.
    const ssize_t waiting = recv(route.fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (waiting < 0) {
      if (errno == EINTR) continue;
      return LinkReply::kFailed;
    }
    uint8_t* buffer = usual;
    const size_t room = static_cast<size_t>(waiting);
    if (room > sizeof usual) {
      large.reset(new uint8_t[room]);
      buffer = large.get();
    }
    sockaddr_nl sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t received;
    do {
      received = recvfrom(route.fd(), buffer, room == 0 ? 1 : room, MSG_TRUNC,
                          reinterpret_cast<sockaddr*>(&sender), &sender_length);
    } while (received < 0 && errno == EINTR);
    if (received < 0 || static_cast<size_t>(received) > room) return LinkReply::kFailed;
    // Only the kernel speaks from port 0; anything else is not the answer.
    if (sender.nl_pid != 0) continue;
    LinkFacts facts;
    const LinkReply reply =
        ParseLinkReply(buffer, static_cast<size_t>(received), request.header.nlmsg_seq, &facts);
    if (reply == LinkReply::kNotOurs) continue;
    if (reply != LinkReply::kLink) return reply;
    // An answer about another link would put its address on this adapter.
    if (facts.index != index) return LinkReply::kFailed;
    *link = facts;
    return reply;
  }
}
