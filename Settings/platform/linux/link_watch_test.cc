// The link watch on announcements as the kernel words them, built here byte
// for byte, and on the running kernel in a network namespace of the test's
// own, whose links are no one else's.
#include "platform/linux/link_watch.h"

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "testing/case_label.h"
#include "testing/linux/own_namespace.h"

namespace {

using case_label::operator<<;

// One announcement of the link group: header, ifinfomsg, its name.
struct Announcement {
  alignas(nlmsghdr) uint8_t bytes[256];
};

Announcement LinkMessage(uint16_t type, int index, const char* name, uint8_t family = AF_UNSPEC) {
  Announcement message{};
  nlmsghdr* header = mnl_nlmsg_put_header(message.bytes);
  header->nlmsg_type = type;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
  info->ifi_family = family;
  info->ifi_index = index;
  info->ifi_flags = IFF_UP;
  mnl_attr_put_strz(header, IFLA_IFNAME, name);
  return message;
}

void Deliver(const Announcement& message, LinkDepartures* departures) {
  const auto* header = reinterpret_cast<const nlmsghdr*>(message.bytes);
  ASSERT_EQ(mnl_cb_run(message.bytes, header->nlmsg_len, 0, 0, LinkDepartures::Take, departures),
            MNL_CB_OK);
}

// A message too short to hold its ifinfomsg: read as nothing.
Announcement TruncatedDeletion() {
  Announcement message{};
  nlmsghdr* header = mnl_nlmsg_put_header(message.bytes);
  header->nlmsg_type = RTM_DELLINK;
  mnl_nlmsg_put_extra_header(header, 4);
  return message;
}

constexpr uint32_t kAdapter = 7;
constexpr uint32_t kOther = 9;

struct DepartureCase {
  const char* label;
  std::function<void(LinkDepartures*)> events;
  std::set<uint32_t> left;  // of the adapter, the other link and index 30
  // Of those, the ones whose departure was announced: lost announcements
  // only make a link one that may have left.
  std::set<uint32_t> announced = {};
};

class LinkDeparturesTest : public testing::TestWithParam<DepartureCase> {};

TEST_P(LinkDeparturesTest, TellsWhichLinksLeft) {
  LinkDepartures departures;
  GetParam().events(&departures);
  for (uint32_t index : {kAdapter, kOther, 30u}) {
    EXPECT_EQ(departures.HasLeft(index), GetParam().left.count(index) == 1) << "index " << index;
    EXPECT_EQ(departures.AnnouncedGone(index), GetParam().announced.count(index) == 1)
        << "index " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Announcements, LinkDeparturesTest,
    testing::Values(
        DepartureCase{"nothing_heard", [](LinkDepartures*) {}, {}},
        DepartureCase{"adapter_deleted",
                      [](LinkDepartures* d) {
                        Deliver(LinkMessage(RTM_DELLINK, kAdapter, "VardolinPelorn1"), d);
                      },
                      {kAdapter},
                      {kAdapter}},
        DepartureCase{
            "another_link_deleted",
            [](LinkDepartures* d) { Deliver(LinkMessage(RTM_DELLINK, kOther, "veth9"), d); },
            {kOther},
            {kOther}},
        // A rename is announced as a new state of the same link.
        DepartureCase{
            "adapter_renamed",
            [](LinkDepartures* d) { Deliver(LinkMessage(RTM_NEWLINK, kAdapter, "renamed0"), d); },
            {}},
        // The link that takes the deleted adapter's index is announced as
        // new: it does not bring the adapter back.
        DepartureCase{"adapter_deleted_then_its_index_given_to_another",
                      [](LinkDepartures* d) {
                        Deliver(LinkMessage(RTM_DELLINK, kAdapter, "VardolinPelorn1"), d);
                        Deliver(LinkMessage(RTM_NEWLINK, kAdapter, "VardolinPelorn1"), d);
                      },
                      {kAdapter},
                      {kAdapter}},
        // A bridge tells of a port it let go in the words of a deletion,
        // for its own family: the link itself stays.
        DepartureCase{"adapter_released_by_a_bridge",
                      [](LinkDepartures* d) {
                        Deliver(LinkMessage(RTM_DELLINK, kAdapter, "VardolinPelorn1", AF_BRIDGE),
                                d);
                      },
                      {}},
        DepartureCase{
            "announcements_lost", [](LinkDepartures* d) { d->Missed(); }, {kAdapter, kOther, 30}},
        // A link found after the loss (a replugged adapter) is watched from
        // then on; the others stay gone.
        DepartureCase{"watched_after_a_loss",
                      [](LinkDepartures* d) {
                        d->Missed();
                        d->Watch(30);
                      },
                      {kAdapter, kOther}},
        DepartureCase{"watched_then_deleted",
                      [](LinkDepartures* d) {
                        d->Watch(30);
                        Deliver(LinkMessage(RTM_DELLINK, 30, "usb1"), d);
                      },
                      {30},
                      {30}},
        DepartureCase{"watched_then_announcements_lost",
                      [](LinkDepartures* d) {
                        d->Watch(30);
                        d->Missed();
                      },
                      {kAdapter, kOther, 30}},
        DepartureCase{"truncated_deletion_read_as_nothing",
                      [](LinkDepartures* d) { Deliver(TruncatedDeletion(), d); },
                      {}}),
    [](const testing::TestParamInfo<DepartureCase>& param_info) {
      return std::string(param_info.param.label);
    });

bool Ip(const std::string& arguments) {
  return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The kernel's own words: a deletion is heard, a rename is not a deletion,
// a link moved to another namespace has left this one (and is told moved,
// not deleted), a link a bridge lets
// go has not, and a link given the deleted adapter's index by number does
// not bring it back.
TEST(LinkWatchTest, HearsTheKernelAnnounceDeletionsAndMovesButNotRenames) {
  if (geteuid() != 0) GTEST_SKIP() << "a namespace of its own needs root";
  if (!Ip("-V")) GTEST_SKIP() << "ip (iproute2) is not installed";
  const int status = InOwnNetworkNamespace([] {
    if (!Ip("link add watchA index 41 type veth peer name watchAp") ||
        !Ip("link add watchB index 42 type veth peer name watchBp") ||
        !Ip("link add watchC index 43 type veth peer name watchCp")) {
      return 100;
    }
    LinkWatch watch;
    if (!watch.Start()) return 101;
    LinkDepartures departures;
    watch.CatchUp(&departures);
    if (departures.HasLeft(41) || departures.HasLeft(42) || departures.HasLeft(43)) return 102;
    if (!Ip("link set watchB name watchB2") || !Ip("link del watchA")) return 103;
    watch.CatchUp(&departures);
    if (!departures.HasLeft(41)) return 104;
    if (departures.HasLeft(42)) return 105;
    if (!Ip("link add watchbr type bridge") || !Ip("link set watchB2 master watchbr") ||
        !Ip("link set watchB2 nomaster")) {
      return 111;
    }
    watch.CatchUp(&departures);
    if (departures.HasLeft(42)) return 112;
    // Moved to a second namespace of the test's own, removed at once with
    // the link in it.
    const std::string elsewhere = "oxa-watch-test-" + std::to_string(getpid());
    if (!Ip("netns add " + elsewhere)) return 106;
    const bool moved = Ip("link set watchC netns " + elsewhere);
    Ip("netns del " + elsewhere);
    if (!moved) return 107;
    if (!Ip("link add watchA index 41 type veth peer name watchAp")) return 108;
    watch.CatchUp(&departures);
    if (!departures.HasLeft(43)) return 109;
    if (!departures.HasLeft(41)) return 110;
    // A move is told apart from a deletion.
    if (!departures.AnnouncedMoved(43)) return 113;
    if (departures.AnnouncedMoved(41)) return 114;
    return 0;
  });
  EXPECT_EQ(status, 0) << "2: no namespace; 100 + the step that failed";
}

}  // namespace
