// The running kernel as the capture library asks it: questions about the
// test's own loopback, which every network namespace has, read nothing but
// the kernel's own tables and send nothing on any link; and the LinkState
// made of what it tells, and the label's address, from recorded replies and
// facts written here.
#include "platform/linux/running_kernel.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/pkt_sched.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/link_watch.h"
#include "platform/linux/linux_capture_library.h"
#include "testing/case_label.h"
#include "testing/linux/netlink_bytes.h"
#include "testing/linux/recorded_link_replies.h"

namespace {

// Goes through both questions of ReadLinkState, for the link and for its root queue. An unused
// index and index 0, which no link has, must come back as kNoSuchLink and not as kFailed.
TEST(RunningKernelTest, ReadsLoopbackAndNoLinkThatIsNotThere) {
  RunningKernel kernel;
  LinkState state;
  ASSERT_EQ(kernel.ReadLinkState(1, &state), LinkReply::kLink);
  // Asked for its counters: they come.
  EXPECT_TRUE(state.frames_sent_known);
  EXPECT_EQ(state.name, "lo");
  EXPECT_TRUE(state.queue.known);
  EXPECT_EQ(kernel.ReadLinkState(0x7ffffff0u, &state), LinkReply::kNoSuchLink);
  EXPECT_EQ(kernel.ReadLinkState(0, &state), LinkReply::kNoSuchLink);
}

// The same kernel object answers a dump and then a single question, both over its one kept socket.
TEST(RunningKernelTest, ListsLoopbackFirstAndAsksAboutIt) {
  RunningKernel kernel;
  std::vector<LinkFacts> links;
  ASSERT_TRUE(kernel.DumpLinks(&links));
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links[0].name, "lo");
  // The dump asks for no counters; the single link's question does.
  EXPECT_FALSE(links[0].counters_known);
  LinkFacts link;
  ASSERT_EQ(kernel.QueryLink(1, &link), LinkReply::kLink);
  EXPECT_EQ(link.hardware_type, ARPHRD_LOOPBACK);
  EXPECT_TRUE(link.counters_known);
}

// Unknown links give an empty name or index 0, not an error, in both directions.
TEST(RunningKernelTest, NamesLinksAsTheKernelDoes) {
  RunningKernel kernel;
  EXPECT_EQ(kernel.NameOfIndex(1), "lo");
  EXPECT_EQ(kernel.IndexOfName("lo"), 1u);
  EXPECT_EQ(kernel.NameOfIndex(0x7ffffff0u), "");
  // Sixteen characters, one more than a link's name can have, so no link on the machine can match
  // it.
  EXPECT_EQ(kernel.IndexOfName("oxa-no-such-link"), 0u);
  EXPECT_EQ(kernel.IndexOfName(nullptr), 0u);
}

// A watch that was never started cannot vouch for any link: every link it
// is asked about may have left.
TEST(RunningKernelTest, WithoutTheWatchEveryLinkMayHaveLeft) {
  RunningKernel kernel;
  LinkDepartures departures;
  kernel.CatchUp(&departures);
  EXPECT_TRUE(departures.HasLeft(1));
  // HasLeft and AnnouncedGone part here: the link may have left because nobody listened, yet no
  // announcement said so.
  EXPECT_FALSE(departures.AnnouncedGone(1));
  // A second object, since the first has already been asked without its watch. Here StartWatching
  // comes before CatchUp, so hearing nothing means that loopback stayed.
  RunningKernel watching;
  watching.StartWatching();
  LinkDepartures heard;
  watching.CatchUp(&heard);
  EXPECT_FALSE(heard.HasLeft(1));
}

using case_label::operator<<;

// Six pairs of hex digits, five colons and the terminating zero make 18 bytes. Letters come out in
// lower case, as the expected strings have them.
std::string Text(const HardwareAddress& address) {
  char text[18];
  static_cast<void>(std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
                                  address.bytes[0], address.bytes[1], address.bytes[2],
                                  address.bytes[3], address.bytes[4], address.bytes[5]));
  return text;
}

// The value an address holds before each call. No case expects it, so finding it afterwards shows
// that a refusal wrote nothing.
constexpr HardwareAddress kUntouched = {{0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

// One recorded kernel reply and what must be read from it. The expectations describe the link as
// it was when recorded, not the machine the test runs on.
struct RecordedCase {
  const char* label;
  std::vector<uint8_t> reply;
  uint32_t index;       // of the link the reply tells of
  const char* address;  // null: no address for the label
  bool carries_frames;
  uint64_t frames_dropped;
};

using netlink_bytes::Acknowledged;
using netlink_bytes::LinkAnswerFrom;
using netlink_bytes::Recorded;

class RecordedLinkAnswersTest : public testing::TestWithParam<RecordedCase> {};

// Parses the recording into LinkFacts, then checks the two things made of them: the label's
// address and the LinkState.
TEST_P(RecordedLinkAnswersTest, AnswersFromWhatTheKernelSaid) {
  const RecordedCase& c = GetParam();
  LinkFacts link;
  // Fatal on failure, because every check below reads `link`.
  ASSERT_EQ(LinkAnswerFrom(c.index, kRecordedSequence, Acknowledged(c.reply), &link),
            LinkReply::kLink);
  HardwareAddress address = kUntouched;
  // A null address in the case means two things: the function answers false, and the bytes keep
  // the value they had before.
  EXPECT_EQ(EthernetAddressOf(link, &address), c.address != nullptr);
  EXPECT_EQ(Text(address), c.address != nullptr ? c.address : Text(kUntouched));
  // No queue is passed, so only what comes from the link itself is looked at.
  const LinkState state = LinkStateOf(link);
  EXPECT_EQ(state.carries_frames, c.carries_frames);
  EXPECT_EQ(state.frames_dropped, c.frames_dropped);
}

// The two veth recordings differ in carrier, which decides carries_frames while both still have an
// address. The tun and loopback ones have no Ethernet address to give, and their flags lack at
// least one of the three that carrying needs.
INSTANTIATE_TEST_SUITE_P(
    Links, RecordedLinkAnswersTest,
    testing::Values(RecordedCase{"veth_with_carrier", Recorded(kVethWithCarrierReply), 3,
                                 "02:00:00:05:00:ab", true, 3},
                    RecordedCase{"veth_without_carrier", Recorded(kVethWithoutCarrierReply), 5,
                                 "02:00:00:05:00:cd", false, 0},
                    RecordedCase{"tun_without_address", Recorded(kTunReply), 6, nullptr, false, 0},
                    RecordedCase{"loopback", Recorded(kLoopbackReply), 1, nullptr, false, 0}),
    [](const testing::TestParamInfo<RecordedCase>& param_info) {
      // The label becomes part of the test's name, where googletest takes only letters, digits and
      // underscores and wants no duplicates.
      return std::string(param_info.param.label);
    });

// Flags as the kernel would report them, and whether a link with them carries frames.
struct FlagsCase {
  const char* label;
  uint32_t flags;
  bool carries_frames;
};

class LinkStateFlagsTest : public testing::TestWithParam<FlagsCase> {};

TEST_P(LinkStateFlagsTest, CarriesFramesOnlyUpOperationalAndWithCarrier) {
  LinkFacts link;
  // Two flags with no bearing on carrying are added to every case, so a comparison of the whole
  // flag word, instead of the three bits alone, would fail.
  link.flags = GetParam().flags | IFF_BROADCAST | IFF_MULTICAST;
  EXPECT_EQ(LinkStateOf(link).carries_frames, GetParam().carries_frames);
}

// Each of the three needed flags is missing alone in one case: IFF_RUNNING, IFF_LOWER_UP and
// IFF_UP in turn. The dormant case has all three and one more, which must not take the answer
// away.
INSTANTIATE_TEST_SUITE_P(
    Flags, LinkStateFlagsTest,
    testing::Values(FlagsCase{"up_running_carrier", IFF_UP | IFF_RUNNING | IFF_LOWER_UP, true},
                    FlagsCase{"down", 0, false}, FlagsCase{"up_only", IFF_UP, false},
                    FlagsCase{"up_with_carrier_not_operational", IFF_UP | IFF_LOWER_UP, false},
                    FlagsCase{"up_operational_without_carrier", IFF_UP | IFF_RUNNING, false},
                    FlagsCase{"running_with_carrier_but_down", IFF_RUNNING | IFF_LOWER_UP, false},
                    FlagsCase{"dormant_too", IFF_UP | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT,
                              true}),
    [](const testing::TestParamInfo<FlagsCase>& param_info) {
      return std::string(param_info.param.label);
    });

// A hardware type and address bytes of any length. `found` says whether they make an address for
// the label.
struct AddressCase {
  const char* label;
  uint16_t hardware_type;
  std::vector<uint8_t> address;
  bool found;
};

class EthernetAddressTest : public testing::TestWithParam<AddressCase> {};

// Both conditions count: the link's type must be Ethernet and the address exactly six bytes long.
TEST_P(EthernetAddressTest, TakesOnlySixByteEthernetAddresses) {
  LinkFacts link;
  link.hardware_type = GetParam().hardware_type;
  // The length goes along with the bytes, so the case without an address passes 0, for which
  // data() may be null.
  link.address.assign(GetParam().address.data(), GetParam().address.size());
  HardwareAddress address = kUntouched;
  EXPECT_EQ(EthernetAddressOf(link, &address), GetParam().found);
  // The expected text is fixed, so a case with `found` set must use exactly these six bytes.
  EXPECT_EQ(Text(address), GetParam().found ? "02:00:00:05:00:ab" : Text(kUntouched));
}

// The short case has 3 bytes and the long one 8, whose first six are the good address: cutting it
// to size would wrongly succeed. The wireless monitor has that same good address, so only its type
// can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, EthernetAddressTest,
    testing::Values(
        AddressCase{"ethernet", ARPHRD_ETHER, {0x02, 0x00, 0x00, 0x05, 0x00, 0xab}, true},
        AddressCase{"ethernet_without_address", ARPHRD_ETHER, {}, false},
        AddressCase{"ethernet_with_a_short_address", ARPHRD_ETHER, {0x02, 0x00, 0x00}, false},
        AddressCase{"ethernet_with_a_long_address",
                    ARPHRD_ETHER,
                    {0x02, 0x00, 0x00, 0x05, 0x00, 0xab, 0x01, 0x02},
                    false},
        AddressCase{"wireless_monitor",
                    ARPHRD_IEEE80211_RADIOTAP,
                    {0x02, 0x00, 0x00, 0x05, 0x00, 0xab},
                    false},
        AddressCase{"loopback", ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0}, false},
        AddressCase{"infiniband", ARPHRD_INFINIBAND, std::vector<uint8_t>(20, 0x11), false}),
    [](const testing::TestParamInfo<AddressCase>& param_info) {
      return std::string(param_info.param.label);
    });

// A Save fails on a drop of the link's own, or of its queue's while the
// queue may hold the frame: each counter goes where Save looks for it, and
// a frame the link failed to send counts as one it dropped.
struct DropsCase {
  const char* label;
  uint64_t tx_dropped, tx_errors;
  uint64_t link_drops;  // what Save compares, the link's
};

class LinkStateDropsTest : public testing::TestWithParam<DropsCase> {};

// The queue's own drops are other traffic's as often as ours: they are not
// the link's.
TEST_P(LinkStateDropsTest, CountsTheLinksDropsAlone) {
  const DropsCase& c = GetParam();
  LinkFacts link;
  link.tx_dropped = c.tx_dropped;
  link.tx_errors = c.tx_errors;
  QdiscFacts root;
  root.kind = "pfifo_fast";
  root.drops = 7;
  const LinkState state = LinkStateOf(link, RootQueueStateOf(root));
  EXPECT_EQ(state.frames_dropped, c.link_drops);
}

INSTANTIATE_TEST_SUITE_P(Drops, LinkStateDropsTest,
                         testing::Values(DropsCase{"none", 0, 0, 0},
                                         DropsCase{"by_the_link", 3, 0, 3},
                                         DropsCase{"failed_by_the_device", 3, 2, 5}),
                         [](const testing::TestParamInfo<DropsCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

// The link's own count of frames sent is what Save's word stands on: known
// only where the kernel gave the counters, never taken for 0 otherwise.
TEST(LinkStateSentTest, IsTheLinksTransmitCountWhereTheKernelGaveIt) {
  // Starts from a recorded reply with counters, then changes the facts one at a time, so that each
  // later check depends on a single field.
  LinkFacts link;
  ASSERT_EQ(
      LinkAnswerFrom(3, kRecordedSequence, Acknowledged(Recorded(kVethWithCarrierReply)), &link),
      LinkReply::kLink);
  LinkState state = LinkStateOf(link);
  EXPECT_TRUE(state.frames_sent_known);
  EXPECT_EQ(state.frames_sent, 7u);
  EXPECT_EQ(state.name, "va");
  EXPECT_TRUE(state.up);
  // tx_packets still holds 7 here. Only the flag makes the count unknown, so whoever reads
  // frames_sent must look at frames_sent_known first.
  link.counters_known = false;
  EXPECT_FALSE(LinkStateOf(link).frames_sent_known);
  // Clears this one bit and leaves the others: `up` follows IFF_UP alone, while carries_frames
  // needs two more flags.
  link.flags &= ~static_cast<uint32_t>(IFF_UP);
  EXPECT_FALSE(LinkStateOf(link).up);
}

struct QueueCase {
  const char* label;
  const char* kind;
  bool holds_frames;
};

class RootQueueStateTest : public testing::TestWithParam<QueueCase> {};

// What the root queue is, whether it holds frames, and what it has handed
// on, as the kernel told it.
TEST_P(RootQueueStateTest, TellsWhatTheQueueIsAndHandedOn) {
  const QueueCase& c = GetParam();
  QdiscFacts root;
  root.handle = 0x80010000;
  root.kind = c.kind;
  root.queued = 5;
  root.drops = 7;
  root.handed_on_known = true;
  root.handed_on = 11;
  const RootQueueState queue = RootQueueStateOf(root);
  EXPECT_TRUE(queue.known);
  EXPECT_EQ(queue.holds_frames, c.holds_frames);
  EXPECT_EQ(queue.handle, 0x80010000u);
  EXPECT_EQ(queue.kind, c.kind);
  EXPECT_TRUE(queue.handed_on_known);
  EXPECT_EQ(queue.handed_on, 11u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RootQueueStateTest,
                         testing::Values(QueueCase{"pfifo_fast", "pfifo_fast", true},
                                         QueueCase{"noqueue", "noqueue", false},
                                         QueueCase{"shaper", "tbf", true}),
                         [](const testing::TestParamInfo<QueueCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

TEST(RootQueueStateTest, NoQueueHoldsNothing) {
  const RootQueueState queue = NoRootQueue();
  EXPECT_TRUE(queue.known);
  EXPECT_FALSE(queue.holds_frames);
  EXPECT_FALSE(queue.handed_on_known);
}

}  // namespace
