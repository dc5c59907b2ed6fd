/*
 * Checks how link facts become an Ethernet address and a link state, from three sides. Recorded
 * kernel replies go through ParseLinkReply and then both answers; hand-filled LinkFacts try one
 * rule at a time, such as flags, address shape, drop sums and backlog; the last test asks the
 * running kernel through ReadLinkStateOf. The address checks start from a marker value, so that a
 * refusal which still wrote to its output would show.
 */
#include "platform/linux/link_answers.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/testdata/netlink_bytes.h"
#include "platform/linux/testdata/recorded_link_replies.h"
#include "testing/case_label.h"

namespace {

using case_label::operator<<;

std::string Text(const HardwareAddress& address) {
  // Six pairs of digits, five colons and the closing zero: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address.bytes[0],
                address.bytes[1], address.bytes[2], address.bytes[3], address.bytes[4],
                address.bytes[5]);
  return text;
}

constexpr HardwareAddress kUntouched = {{0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

struct RecordedCase {
  const char* label;
  std::vector<uint8_t> reply;
  const char* address;  // null: no address for the label
  bool carries_frames;
  uint64_t frames_dropped;
};

using netlink_bytes::Recorded;

class RecordedLinkAnswersTest : public testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedLinkAnswersTest, AnswersFromWhatTheKernelSaid) {
  const RecordedCase& c = GetParam();
  LinkFacts link;
  // An assertion, since after a failed parse the facts would mean nothing to the checks below.
  ASSERT_EQ(ParseLinkReply(c.reply.data(), c.reply.size(), kRecordedSequence, &link),
            LinkReply::kLink);
  HardwareAddress address = kUntouched;
  EXPECT_EQ(EthernetAddressOf(link, &address), c.address != nullptr);
  EXPECT_EQ(Text(address), c.address != nullptr ? c.address : Text(kUntouched));
  // With no queue arguments the count is the link's own tx_dropped alone.
  const LinkState state = LinkStateOf(link);
  EXPECT_EQ(state.carries_frames, c.carries_frames);
  EXPECT_EQ(state.frames_dropped, c.frames_dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Links, RecordedLinkAnswersTest,
    testing::Values(RecordedCase{"veth_with_carrier", Recorded(kVethWithCarrierReply),
                                 "02:00:00:05:00:ab", true, 3},
                    RecordedCase{"veth_without_carrier", Recorded(kVethWithoutCarrierReply),
                                 "02:00:00:05:00:cd", false, 0},
                    RecordedCase{"tun_without_address", Recorded(kTunReply), nullptr, false, 0},
                    RecordedCase{"loopback", Recorded(kLoopbackReply), nullptr, false, 0}),
    [](const testing::TestParamInfo<RecordedCase>& param_info) {
      // The label becomes part of the test's name, so labels must be unique within a suite and
      // hold only letters, digits and underscores.
      return std::string(param_info.param.label);
    });

struct FlagsCase {
  const char* label;
  uint32_t flags;
  bool carries_frames;
};

class LinkStateFlagsTest : public testing::TestWithParam<FlagsCase> {};

TEST_P(LinkStateFlagsTest, CarriesFramesOnlyUpOperationalAndWithCarrier) {
  LinkFacts link;
  // Bits outside the mask ride along in every case, even the one with no other flags, and must not
  // sway the answer.
  link.flags = GetParam().flags | IFF_BROADCAST | IFF_MULTICAST;
  EXPECT_EQ(LinkStateOf(link).carries_frames, GetParam().carries_frames);
}

// Three of the cases each leave out just one of the required bits; the dormant one adds a bit,
// which the mask drops.
INSTANTIATE_TEST_SUITE_P(
    Flags, LinkStateFlagsTest,
    testing::Values(FlagsCase{"up_running_carrier", IFF_UP | IFF_RUNNING | IFF_LOWER_UP, true},
                    FlagsCase{"down", 0, false},
                    FlagsCase{"up_only", IFF_UP, false},
                    FlagsCase{"up_with_carrier_not_operational", IFF_UP | IFF_LOWER_UP, false},
                    FlagsCase{"up_operational_without_carrier", IFF_UP | IFF_RUNNING, false},
                    FlagsCase{"running_with_carrier_but_down", IFF_RUNNING | IFF_LOWER_UP, false},
                    FlagsCase{"dormant_too", IFF_UP | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT,
                              true}),
    [](const testing::TestParamInfo<FlagsCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct AddressCase {
  const char* label;
  uint16_t hardware_type;
  std::vector<uint8_t> address;
  bool found;
};

class EthernetAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(EthernetAddressTest, TakesOnlySixByteEthernetAddresses) {
  LinkFacts link;
  link.hardware_type = GetParam().hardware_type;
  // An empty vector's data() may be null; with length zero, assign does not read from it.
  link.address.assign(GetParam().address.data(), GetParam().address.size());
  HardwareAddress address = kUntouched;
  EXPECT_EQ(EthernetAddressOf(link, &address), GetParam().found);
  EXPECT_EQ(Text(address), GetParam().found ? "02:00:00:05:00:ab" : Text(kUntouched));
}

// The refused Ethernet cases fail on length alone (0, 3 and 8 bytes), the monitor and loopback
// cases on type alone, as both have six bytes. Only the InfiniBand case fails on both.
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

// A Save fails on any change of the count between its two readings: a drop
// of the link's own or of its queue's must each change it.
struct DropsCase {
  const char* label;
  // Each pair is one reading, the link's counter and then its queue's.
  uint64_t link_before, queue_before, link_after, queue_after;
  bool changed;
};

class LinkStateDropsTest : public testing::TestWithParam<DropsCase> {};

TEST_P(LinkStateDropsTest, CountsTheLinksAndItsQueuesDrops) {
  const DropsCase& c = GetParam();
  LinkFacts before, after;
  before.tx_dropped = c.link_before;
  after.tx_dropped = c.link_after;
  EXPECT_EQ(LinkStateOf(before, c.queue_before).frames_dropped !=
                LinkStateOf(after, c.queue_after).frames_dropped,
            c.changed);
}

// From 3 + 7 = 10, one more drop on either side gives 11. A queue that stops being counted shows
// too, as 0 + 7 falls to 0.
INSTANTIATE_TEST_SUITE_P(
    Drops, LinkStateDropsTest,
    testing::Values(DropsCase{"none", 3, 7, 3, 7, false},
                    DropsCase{"by_the_link", 3, 7, 4, 7, true},
                    DropsCase{"by_the_queue", 3, 7, 3, 8, true},
                    DropsCase{"by_both", 0, 0, 1, 1, true},
                    DropsCase{"queue_past_32_bits", 0, 0xffffffffu, 0, 0x100000000u, true},
                    DropsCase{"queue_no_longer_counted", 0, 7, 0, 0, true}),
    [](const testing::TestParamInfo<DropsCase>& param_info) {
      return std::string(param_info.param.label);
    });

// What the root queue still holds is what the link has not sent yet.
TEST(LinkStateQueuedTest, IsTheRootQueuesBacklog) {
  LinkFacts link;
  // The drop counts 2 and 7, and their sum 9, all differ from the backlog of 5, so taking the
  // wrong value would show.
  link.tx_dropped = 2;
  EXPECT_EQ(LinkStateOf(link, 7, 5).queue.backlog, 5u);
  EXPECT_EQ(LinkStateOf(link, 7, 0).queue.backlog, 0u);
  EXPECT_EQ(LinkStateOf(link).queue.backlog, 0u);
}

TEST(ReadLinkStateOfTest, ReadsLoopbackAndNoLinkThatIsNotThere) {
  LinkState state;
  // Loopback is the first link of a network namespace and has index 1 there.
  EXPECT_TRUE(ReadLinkStateOf(1, &state));
  // Large, yet still within the signed 32-bit ifi_index, so it is a well-formed index that no link
  // is expected to have.
  EXPECT_FALSE(ReadLinkStateOf(0x7ffffff0u, &state));
  EXPECT_FALSE(ReadLinkStateOf(0, &state));
}

}  // namespace
