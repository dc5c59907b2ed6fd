#include "platform/linux/link_query.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/testdata/recorded_link_replies.h"
#include "testing/case_label.h"

namespace {

using case_label::operator<<;

using Bytes = std::vector<uint8_t>;

template <size_t N>
Bytes Recorded(const uint8_t (&reply)[N]) {
  return Bytes(reply, reply + N);
}

std::string Hex(const LinkAddress& address) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < address.size(); ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ":%02x", address.data()[i]);
    text += byte;
  }
  return text;
}

constexpr uint32_t kCarrying = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

struct RecordedCase {
  const char* label;
  Bytes reply;
  uint32_t index;
  const char* name;
  uint16_t hardware_type;
  uint32_t carrying_flags_set;  // which of IFF_UP, IFF_RUNNING, IFF_LOWER_UP
  uint8_t operational_state;
  const char* address;
  uint64_t tx_dropped;
};

class RecordedLinkReplyTest : public testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedLinkReplyTest, ReadsWhatTheKernelSaid) {
  const RecordedCase& c = GetParam();
  LinkFacts link;
  ASSERT_EQ(ParseLinkReply(c.reply.data(), c.reply.size(), kRecordedSequence, &link),
            LinkReply::kLink);
  EXPECT_EQ(link.index, c.index);
  EXPECT_EQ(link.name, c.name);
  EXPECT_EQ(link.hardware_type, c.hardware_type);
  EXPECT_EQ(link.flags & kCarrying, c.carrying_flags_set);
  EXPECT_EQ(link.operational_state, c.operational_state);
  EXPECT_EQ(Hex(link.address), c.address);
  EXPECT_EQ(link.tx_dropped, c.tx_dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Links, RecordedLinkReplyTest,
    testing::Values(
        RecordedCase{"veth_with_carrier", Recorded(kVethWithCarrierReply), 3, "va", ARPHRD_ETHER,
                     kCarrying, IF_OPER_UP, "02:00:00:05:00:ab", 3},
        RecordedCase{"veth_without_carrier", Recorded(kVethWithoutCarrierReply), 5, "vc",
                     ARPHRD_ETHER, IFF_UP, IF_OPER_LOWERLAYERDOWN, "02:00:00:05:00:cd", 0},
        RecordedCase{"tun_without_address", Recorded(kTunReply), 6, "tun0", ARPHRD_NONE, IFF_UP,
                     IF_OPER_DOWN, "", 0},
        RecordedCase{"loopback_of_another_type", Recorded(kLoopbackReply), 1, "lo",
                     ARPHRD_LOOPBACK, 0, IF_OPER_DOWN, "00:00:00:00:00:00", 0}),
    [](const testing::TestParamInfo<RecordedCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(LinkReplyTest, TellsOfAnIndexThatIsGone) {
  const Bytes reply = Recorded(kGoneIndexReply);
  LinkFacts link;
  link.name = "untouched";
  EXPECT_EQ(ParseLinkReply(reply.data(), reply.size(), kRecordedSequence, &link),
            LinkReply::kNoSuchLink);
  EXPECT_EQ(link.name, "untouched");
}

// Where attribute `type` of the link in `reply` starts; 0 when it has none.
size_t AttributeOffset(const Bytes& reply, uint16_t type) {
  size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
  while (offset + sizeof(rtattr) <= reply.size()) {
    rtattr attribute;
    std::memcpy(&attribute, reply.data() + offset, sizeof attribute);
    if (attribute.rta_type == type) return offset;
    if (attribute.rta_len < sizeof(rtattr)) return 0;
    offset += RTA_ALIGN(attribute.rta_len);
  }
  return 0;
}

void SetAttributeType(Bytes* reply, uint16_t from, uint16_t to) {
  const size_t offset = AttributeOffset(*reply, from);
  ASSERT_NE(offset, 0u) << "attribute " << from;
  std::memcpy(reply->data() + offset + offsetof(rtattr, rta_type), &to, sizeof to);
}

template <typename T>
void Put(Bytes* reply, size_t offset, T value) {
  std::memcpy(reply->data() + offset, &value, sizeof value);
}

// A counter attribute renamed to a type the parser does not know is as good
// as absent, which is how an older kernel, or one without IFLA_STATS64,
// answers.
TEST(LinkReplyTest, TakesTheDropCounterFromTheOlderStatisticsWithout64BitOnes) {
  Bytes reply = Recorded(kVethWithCarrierReply);
  SetAttributeType(&reply, IFLA_STATS64, IFLA_UNSPEC);
  LinkFacts link;
  ASSERT_EQ(ParseLinkReply(reply.data(), reply.size(), kRecordedSequence, &link),
            LinkReply::kLink);
  EXPECT_EQ(link.tx_dropped, 3u);
}

TEST(LinkReplyTest, CountsNoDropsWithoutStatistics) {
  Bytes reply = Recorded(kVethWithCarrierReply);
  SetAttributeType(&reply, IFLA_STATS64, IFLA_UNSPEC);
  SetAttributeType(&reply, IFLA_STATS, IFLA_UNSPEC);
  LinkFacts link;
  ASSERT_EQ(ParseLinkReply(reply.data(), reply.size(), kRecordedSequence, &link),
            LinkReply::kLink);
  EXPECT_EQ(link.tx_dropped, 0u);
}

// Each case damages a recorded reply the way a broken or hostile answer
// would; none of them may come out as a link.
struct DamagedCase {
  const char* label;
  Bytes reply;
  LinkReply expected;
};

Bytes Cut(Bytes reply, size_t length) {
  reply.resize(length);
  return reply;
}

Bytes WithMessageLength(Bytes reply, uint32_t length) {
  Put(&reply, offsetof(nlmsghdr, nlmsg_len), length);
  return reply;
}

Bytes WithSequence(Bytes reply, uint32_t sequence) {
  Put(&reply, offsetof(nlmsghdr, nlmsg_seq), sequence);
  return reply;
}

Bytes WithType(Bytes reply, uint16_t type) {
  Put(&reply, offsetof(nlmsghdr, nlmsg_type), type);
  return reply;
}

Bytes WithFirstAttributeLength(Bytes reply, uint16_t length) {
  Put(&reply, NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)) + offsetof(rtattr, rta_len), length);
  return reply;
}

Bytes WithError(Bytes reply, int error) {
  Put(&reply, NLMSG_HDRLEN, error);
  return reply;
}

Bytes WithoutName(Bytes reply) {
  SetAttributeType(&reply, IFLA_IFNAME, IFLA_UNSPEC);
  return reply;
}

class DamagedLinkReplyTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedLinkReplyTest, IsNeverTakenForALink) {
  const DamagedCase& c = GetParam();
  LinkFacts link;
  link.name = "untouched";
  EXPECT_EQ(ParseLinkReply(c.reply.data(), c.reply.size(), kRecordedSequence, &link), c.expected);
  EXPECT_EQ(link.name, "untouched");
}

const Bytes kVeth = Recorded(kVethWithCarrierReply);
const Bytes kGone = Recorded(kGoneIndexReply);

INSTANTIATE_TEST_SUITE_P(
    Replies, DamagedLinkReplyTest,
    testing::Values(
        DamagedCase{"empty", Bytes{}, LinkReply::kFailed},
        DamagedCase{"shorter_than_a_header", Cut(kVeth, 10), LinkReply::kFailed},
        DamagedCase{"cut_in_half", Cut(kVeth, kVeth.size() / 2), LinkReply::kFailed},
        DamagedCase{"length_below_a_header", WithMessageLength(kVeth, 8), LinkReply::kFailed},
        DamagedCase{"length_without_room_for_the_link", WithMessageLength(kVeth, 24),
                    LinkReply::kFailed},
        DamagedCase{"length_past_the_data", WithMessageLength(kVeth, 4000), LinkReply::kFailed},
        DamagedCase{"attribute_past_the_message", WithFirstAttributeLength(kVeth, 0xfff0),
                    LinkReply::kFailed},
        DamagedCase{"attribute_shorter_than_its_header", WithFirstAttributeLength(kVeth, 2),
                    LinkReply::kFailed},
        DamagedCase{"link_without_a_name", WithoutName(kVeth), LinkReply::kFailed},
        DamagedCase{"unexpected_message_type", WithType(kVeth, NLMSG_DONE), LinkReply::kFailed},
        DamagedCase{"error_other_than_no_device", WithError(kGone, -EPERM), LinkReply::kFailed},
        DamagedCase{"acknowledgement_without_a_link", WithError(kGone, 0), LinkReply::kFailed},
        DamagedCase{"error_without_its_code", WithMessageLength(Cut(kGone, 18), 18),
                    LinkReply::kFailed},
        DamagedCase{"link_for_another_request", WithSequence(kVeth, kRecordedSequence + 1),
                    LinkReply::kNotOurs},
        DamagedCase{"error_for_another_request", WithSequence(kGone, 0), LinkReply::kNotOurs}),
    [](const testing::TestParamInfo<DamagedCase>& param_info) {
      return std::string(param_info.param.label);
    });

// Reading the test's own loopback from the kernel: a question only, nothing
// is opened or sent. Loopback is the first link of every namespace.
TEST(QueryLinkTest, AsksTheKernelAboutLoopback) {
  LinkFacts link;
  ASSERT_EQ(QueryLink(1, &link), LinkReply::kLink);
  EXPECT_EQ(link.index, 1u);
  EXPECT_EQ(link.name, "lo");
  EXPECT_EQ(link.hardware_type, ARPHRD_LOOPBACK);
  EXPECT_EQ(Hex(link.address), "00:00:00:00:00:00");
}

TEST(QueryLinkTest, TellsOfAnIndexNoLinkHas) {
  // Indexes are handed out from 1 upwards; no namespace gets this far.
  LinkFacts link;
  link.name = "untouched";
  EXPECT_EQ(QueryLink(0x7ffffff0u, &link), LinkReply::kNoSuchLink);
  EXPECT_EQ(QueryLink(0, &link), LinkReply::kNoSuchLink);
  EXPECT_EQ(QueryLink(0x80000000u, &link), LinkReply::kNoSuchLink);
  EXPECT_EQ(link.name, "untouched");
}

}  // namespace
