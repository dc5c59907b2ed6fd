// The transport against the running kernel: questions about the loopback
// link, which every network namespace has, read nothing but the kernel's
// own tables and send nothing on any link.
#include "platform/linux/route_netlink.h"

#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// The kernel gives a namespace's loopback link index 1, so the tests can ask for it without
// looking it up first.
constexpr int kLoopbackIndex = 1;

// What the two callbacks below gather from one answer, in order of arrival. Ask may call them once
// for each link, and nothing clears the lists between questions.
struct Seen {
  std::vector<int> indexes;
  std::vector<std::string> names;
};

// Called by mnl_attr_parse once for each attribute. The ones it does not want still answer
// MNL_CB_OK, since any lower value would end the walk before the name is reached.
int RememberName(const nlattr* attribute, void* data) {
  // Validated first because mnl_attr_get_str only returns the payload's address: without a
  // terminating zero, building the string would read past the attribute.
  if (mnl_attr_get_type(attribute) == IFLA_IFNAME &&
      mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) == 0) {
    static_cast<Seen*>(data)->names.push_back(mnl_attr_get_str(attribute));
  }
  return MNL_CB_OK;
}

// Takes the index from the family header, then lets RememberName walk the attributes after it. The
// walk's result becomes the callback's own, so a failed parse stops Ask too.
int RememberLink(const nlmsghdr* message, void* data) {
  auto* seen = static_cast<Seen*>(data);
  if (message->nlmsg_type != RTM_NEWLINK) return MNL_CB_OK;
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  seen->indexes.push_back(info->ifi_index);
  return mnl_attr_parse(message, sizeof(ifinfomsg), RememberName, seen);
}

// The header returned lies inside `request`, which must therefore outlive the Ask. With NLM_F_DUMP
// the callers pass index 0, naming no single link; without it the index picks the link.
nlmsghdr* LinkRequest(RouteNetlink::Request* request, uint16_t flags, int index) {
  nlmsghdr* header = RouteNetlink::Begin(request, RTM_GETLINK, flags);
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = index;
  return header;
}

TEST(RouteNetlinkTest, DumpAnswersEveryLinkLoopbackIncluded) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  RouteNetlink::Request request;
  Seen seen;
  EXPECT_EQ(netlink.Ask(LinkRequest(&request, NLM_F_DUMP, 0), RememberLink, &seen), 0);
  ASSERT_FALSE(seen.names.empty());
  EXPECT_NE(std::find(seen.names.begin(), seen.names.end(), "lo"), seen.names.end());
}

TEST(RouteNetlinkTest, SingleLinkAnswersThatLinkAndEndsAtTheAcknowledgement) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  // Three rounds on one socket: an acknowledgement or link message left unread by one round would
  // spoil the next one's exact lists.
  for (int round = 0; round < 3; ++round) {
    RouteNetlink::Request request;
    Seen seen;
    EXPECT_EQ(netlink.Ask(LinkRequest(&request, 0, kLoopbackIndex), RememberLink, &seen), 0);
    EXPECT_EQ(seen.indexes, std::vector<int>{kLoopbackIndex});
    EXPECT_EQ(seen.names, std::vector<std::string>{"lo"});
  }
}

TEST(RouteNetlinkTest, LinkThatIsNotThereIsTheKernelsNoSuchDevice) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  RouteNetlink::Request request;
  Seen seen;
  // A positive index far above those in use. Nothing reaches the callback, so `seen` is still
  // empty when the next question reuses it.
  EXPECT_EQ(netlink.Ask(LinkRequest(&request, 0, 0x7ffffff0), RememberLink, &seen), -ENODEV);
  EXPECT_TRUE(seen.indexes.empty());
  // The socket still answers the next question.
  EXPECT_EQ(netlink.Ask(LinkRequest(&request, 0, kLoopbackIndex), RememberLink, &seen), 0);
  EXPECT_EQ(seen.indexes, std::vector<int>{kLoopbackIndex});
}

TEST(RouteNetlinkTest, CallbackThatStopsWithAnErrorEndsTheAnswer) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  RouteNetlink::Request request;
  // It sets errno itself because Ask answers -errno for MNL_CB_ERROR. With no captures, the lambda
  // converts to the plain function pointer mnl_cb_t.
  auto refuse = [](const nlmsghdr*, void*) -> int {
    errno = EBADMSG;
    return MNL_CB_ERROR;
  };
  EXPECT_EQ(netlink.Ask(LinkRequest(&request, NLM_F_DUMP, 0), refuse, nullptr), -EBADMSG);
  // What the dump still had to say is passed over by the next question.
  Seen seen;
  // This asks for a single link, not a second dump, which the kernel could refuse with -EBUSY
  // while the abandoned one still runs.
  EXPECT_EQ(netlink.Ask(LinkRequest(&request, 0, kLoopbackIndex), RememberLink, &seen), 0);
  EXPECT_EQ(seen.indexes, std::vector<int>{kLoopbackIndex});
}

TEST(RouteNetlinkTest, NoAnnouncementsWaitingIsAnEmptyDrain) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  ASSERT_TRUE(netlink.Join(RTNLGRP_LINK));
  // Counted but not compared: a link may change between Join and the drain, and the drain answers
  // 0 all the same.
  int calls = 0;
  auto count = [](const nlmsghdr*, void* data) -> int {
    ++*static_cast<int*>(data);
    return MNL_CB_OK;
  };
  EXPECT_EQ(netlink.DrainAnnouncements(count, &calls), 0);
}

// Another process's message to the question socket's port (a root process
// in the namespace flooding it with junk) is refused by the kernel: it can
// never fill the receive buffer and crowd out the answers. Sending to
// another's port needs CAP_NET_ADMIN.
TEST(RouteNetlinkTest, RefusesEveryoneButTheKernel) {
  if (geteuid() != 0) GTEST_SKIP() << "sending to another socket's port needs root";
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  ASSERT_NE(netlink.port(), 0u);
  const int flooder = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  ASSERT_GE(flooder, 0);
  sockaddr_nl target{};
  target.nl_family = AF_NETLINK;
  target.nl_pid = netlink.port();
  // Aligned because the bytes are used as an nlmsghdr. The header covers all 64 bytes and carries
  // RTM_NEWLINK, the type RememberLink listens for.
  alignas(nlmsghdr) uint8_t junk[64] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(junk);
  header->nlmsg_len = sizeof junk;
  header->nlmsg_type = RTM_NEWLINK;
  header->nlmsg_seq = 1;
  int refused = 0;
  for (int sent = 0; sent < 1000; ++sent) {
    // Only ECONNREFUSED counts. Had the messages been queued until the buffer was full, sendto
    // would succeed at first and then fail with EAGAIN, leaving the count below 1000.
    if (sendto(flooder, junk, sizeof junk, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&target),
               sizeof target) < 0 &&
        errno == ECONNREFUSED) {
      ++refused;
    }
  }
  close(flooder);
  EXPECT_EQ(refused, 1000);
  RouteNetlink::Request request;
  Seen seen;
  EXPECT_EQ(netlink.Ask(LinkRequest(&request, 0, kLoopbackIndex), RememberLink, &seen), 0);
  EXPECT_EQ(seen.indexes, std::vector<int>{kLoopbackIndex});
}

TEST(RouteNetlinkTest, ClosedTransportRefusesQuestions) {
  RouteNetlink netlink;
  RouteNetlink::Request request;
  // The null data is never dereferenced: without a socket no message arrives, so RememberLink does
  // not run.
  EXPECT_EQ(netlink.Ask(LinkRequest(&request, 0, kLoopbackIndex), RememberLink, nullptr),
            -ENOTCONN);
  EXPECT_FALSE(netlink.Join(RTNLGRP_LINK));
}

}  // namespace
