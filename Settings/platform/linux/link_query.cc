#include "platform/linux/link_query.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>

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

// A single link's reply is sized to what it holds, about 1.5 KiB for an
// ordinary Ethernet link: this much room takes it in one receive. A longer
// one is asked for again with room for all of it.
constexpr size_t kUsualReplyBytes = 16384;

constexpr time_t kReplyTimeoutSeconds = 2;

// The socket the queries go through, opened at the first and kept for the
// run: a label and a Save each ask about one link, and opening a netlink
// socket for every question cost more than the question itself. -1 while
// none could be opened; the next query tries again.
int RouteSocket() {
  static int fd = -1;
  if (fd < 0) {
    fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd >= 0) {
      // The kernel answers a request for one link at once; the limit only
      // keeps a kernel that never answers from stopping the run.
      const timeval timeout{kReplyTimeoutSeconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
  }
  return fd;
}

// Numbers each request, so that an answer to an earlier one (a query that
// timed out, say) is told from this one's on the shared socket.
uint32_t g_next_sequence = 1;

bool SendRequest(int fd, uint32_t index, uint32_t sequence) {
  // NLM_F_REQUEST alone, without NLM_F_DUMP: the kernel answers with this one
  // link, or with an error when no link has the index.
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = static_cast<int>(index);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) >= 0) {
      return true;
    }
    if (errno != EINTR) return false;
  }
}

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
  const int fd = RouteSocket();
  if (fd < 0) return LinkReply::kFailed;

  uint8_t usual[kUsualReplyBytes];
  std::unique_ptr<uint8_t[]> large;
  uint8_t* buffer = usual;
  size_t room = sizeof usual;
  uint32_t sequence = g_next_sequence++;
  if (!SendRequest(fd, index, sequence)) return LinkReply::kFailed;
  for (;;) {
    sockaddr_nl sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t received;
    // MSG_TRUNC answers the whole length of the message even where the room
    // cut it, so a cut reply is noticed rather than read half.
    do {
      received = recvfrom(fd, buffer, room, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender),
                          &sender_length);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return LinkReply::kFailed;
    // Only the kernel speaks from port 0; anything else is not the answer.
    if (sender.nl_pid != 0) continue;
    if (static_cast<size_t>(received) > room) {
      // The cut message is gone; ask again with room for all of it. Whatever
      // the first request still brings is another sequence's, and skipped.
      if (room != sizeof usual) return LinkReply::kFailed;
      room = static_cast<size_t>(received);
      large.reset(new (std::nothrow) uint8_t[room]);
      if (large == nullptr) return LinkReply::kFailed;
      buffer = large.get();
      sequence = g_next_sequence++;
      if (!SendRequest(fd, index, sequence)) return LinkReply::kFailed;
      continue;
    }
    LinkFacts facts;
    const LinkReply reply =
        ParseLinkReply(buffer, static_cast<size_t>(received), sequence, &facts);
    if (reply == LinkReply::kNotOurs) continue;
    if (reply != LinkReply::kLink) return reply;
    // An answer about another link would put its address on this adapter.
    if (facts.index != index) return LinkReply::kFailed;
    *link = facts;
    return reply;
  }
}
