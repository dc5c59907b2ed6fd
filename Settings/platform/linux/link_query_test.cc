#include "platform/linux/link_query.h"

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/route_netlink.h"
#include "testing/case_label.h"
#include "testing/linux/netlink_bytes.h"
#include "testing/linux/recorded_link_dump.h"
#include "testing/linux/recorded_link_replies.h"

namespace {

using case_label::operator<<;

using netlink_bytes::Acknowledged;
using netlink_bytes::AcknowledgementOf;
using netlink_bytes::Bytes;
using netlink_bytes::Cut;
using netlink_bytes::LinkAnswerFrom;
using netlink_bytes::Put;
using netlink_bytes::Recorded;
using netlink_bytes::WithAttribute;

// What the question about link `index` comes to when the kernel answers
// `datagrams`, each read as the socket would deliver it.
LinkReply AnswerAbout(uint32_t index, const std::vector<Bytes>& datagrams, LinkFacts* link) {
  return LinkAnswerFrom(index, kRecordedSequence, datagrams, link);
}

std::string Hex(const LinkAddress& address) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < address.size(); ++i) {
    static_cast<void>(
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ":%02x", address.data()[i]));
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
  ASSERT_EQ(AnswerAbout(c.index, Acknowledged(c.reply), &link), LinkReply::kLink);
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
    testing::Values(RecordedCase{"veth_with_carrier", Recorded(kVethWithCarrierReply), 3, "va",
                                 ARPHRD_ETHER, kCarrying, IF_OPER_UP, "02:00:00:05:00:ab", 3},
                    RecordedCase{"veth_without_carrier", Recorded(kVethWithoutCarrierReply), 5,
                                 "vc", ARPHRD_ETHER, IFF_UP, IF_OPER_LOWERLAYERDOWN,
                                 "02:00:00:05:00:cd", 0},
                    RecordedCase{"tun_without_address", Recorded(kTunReply), 6, "tun0", ARPHRD_NONE,
                                 IFF_UP, IF_OPER_DOWN, "", 0},
                    RecordedCase{"loopback_of_another_type", Recorded(kLoopbackReply), 1, "lo",
                                 ARPHRD_LOOPBACK, 0, IF_OPER_DOWN, "00:00:00:00:00:00", 0}),
    [](const testing::TestParamInfo<RecordedCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(LinkReplyTest, TellsOfAnIndexThatIsGone) {
  LinkFacts link;
  link.name = "untouched";
  EXPECT_EQ(AnswerAbout(99, {Recorded(kGoneIndexReply)}, &link), LinkReply::kNoSuchLink);
  EXPECT_EQ(link.name, "untouched");
}

// The kernel's answer about another link than the one asked for is no
// answer: its address would go on this adapter's label.
TEST(LinkReplyTest, TakesNoAnswerAboutAnotherLink) {
  LinkFacts link;
  link.name = "untouched";
  EXPECT_EQ(AnswerAbout(5, Acknowledged(Recorded(kVethWithCarrierReply)), &link),
            LinkReply::kFailed);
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

// The link's counters, as a Save asks for them: the 64-bit ones, else the
// older 32-bit ones, else none, which is "cannot tell", never 0. A counter
// attribute renamed to a type the parser does not know is as good as
// absent, which is how an older kernel, or one asked to skip statistics,
// answers.
struct CountersCase {
  const char* label;
  std::vector<uint16_t> left_out;  // counter attributes taken out of the recorded reply
  bool counters_known;
  uint64_t tx_packets, tx_errors, tx_dropped;
};

class LinkCountersTest : public testing::TestWithParam<CountersCase> {};

TEST_P(LinkCountersTest, TakesTheCountersTheAnswerCarries) {
  const CountersCase& c = GetParam();
  Bytes reply = Recorded(kVethWithCarrierReply);
  for (const uint16_t type : c.left_out) SetAttributeType(&reply, type, IFLA_UNSPEC);
  LinkFacts link;
  ASSERT_EQ(AnswerAbout(3, Acknowledged(reply), &link), LinkReply::kLink);
  EXPECT_EQ(link.counters_known, c.counters_known);
  EXPECT_EQ(link.tx_packets, c.tx_packets);
  EXPECT_EQ(link.tx_errors, c.tx_errors);
  EXPECT_EQ(link.tx_dropped, c.tx_dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, LinkCountersTest,
    testing::Values(CountersCase{"stats64", {}, true, 7, 0, 3},
                    CountersCase{"older_stats_only", {IFLA_STATS64}, true, 7, 0, 3},
                    CountersCase{"stats64_only", {IFLA_STATS}, true, 7, 0, 3},
                    CountersCase{"none", {IFLA_STATS64, IFLA_STATS}, false, 0, 0, 0}),
    [](const testing::TestParamInfo<CountersCase>& param_info) {
      return std::string(param_info.param.label);
    });

// Each counter is taken from its own place: a reply whose counters all
// differ reads each where it stands, in both structures.
TEST(LinkReplyTest, TakesEachCounterFromItsPlace) {
  for (const bool wide : {true, false}) {
    Bytes reply = Recorded(kVethWithCarrierReply);
    SetAttributeType(&reply, wide ? IFLA_STATS : IFLA_STATS64, IFLA_UNSPEC);
    const size_t at = AttributeOffset(reply, wide ? IFLA_STATS64 : IFLA_STATS) + sizeof(rtattr);
    if (wide) {
      Put<uint64_t>(&reply, at + offsetof(rtnl_link_stats64, tx_packets), 0x1000000021ull);
      Put<uint64_t>(&reply, at + offsetof(rtnl_link_stats64, tx_errors), 22);
      Put<uint64_t>(&reply, at + offsetof(rtnl_link_stats64, tx_dropped), 23);
    } else {
      Put<uint32_t>(&reply, at + offsetof(rtnl_link_stats, tx_packets), 0x21);
      Put<uint32_t>(&reply, at + offsetof(rtnl_link_stats, tx_errors), 22);
      Put<uint32_t>(&reply, at + offsetof(rtnl_link_stats, tx_dropped), 23);
    }
    LinkFacts link;
    ASSERT_EQ(AnswerAbout(3, Acknowledged(reply), &link), LinkReply::kLink);
    EXPECT_EQ(link.tx_packets, wide ? 0x1000000021ull : 0x21u) << wide;
    EXPECT_EQ(link.tx_errors, 22u) << wide;
    EXPECT_EQ(link.tx_dropped, 23u) << wide;
  }
}

// Counters cut short before the last one read are no counters.
TEST(LinkReplyTest, TakesNoCountersCutShort) {
  Bytes reply = Recorded(kVethWithCarrierReply);
  SetAttributeType(&reply, IFLA_STATS, IFLA_UNSPEC);
  const size_t at = AttributeOffset(reply, IFLA_STATS64);
  rtattr attribute;
  std::memcpy(&attribute, reply.data() + at, sizeof attribute);
  // The same attribute, its length ending where tx_dropped starts; the
  // bytes after it are padding of an unknown attribute.
  const uint16_t cut = sizeof(rtattr) + offsetof(rtnl_link_stats64, tx_dropped);
  Put<uint16_t>(&reply, at + offsetof(rtattr, rta_len), cut);
  const rtattr filler{static_cast<uint16_t>(attribute.rta_len - cut), IFLA_UNSPEC};
  std::memcpy(reply.data() + at + cut, &filler, sizeof filler);
  LinkFacts link;
  ASSERT_EQ(AnswerAbout(3, Acknowledged(reply), &link), LinkReply::kLink);
  EXPECT_FALSE(link.counters_known);
}

// Each case damages a recorded reply the way a broken or hostile answer
// would, and the kernel's acknowledgement follows it as it would; none of
// them may come out as a link.
struct DamagedCase {
  const char* label;
  Bytes reply;
};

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

Bytes WithPortOfFirst(Bytes reply, uint32_t port) {
  Put(&reply, offsetof(nlmsghdr, nlmsg_pid), port);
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

const Bytes kVeth = Recorded(kVethWithCarrierReply);
const Bytes kGone = Recorded(kGoneIndexReply);

TEST_P(DamagedLinkReplyTest, IsNeverTakenForALink) {
  LinkFacts link;
  link.name = "untouched";
  EXPECT_EQ(AnswerAbout(3, {GetParam().reply, AcknowledgementOf(kVeth)}, &link),
            LinkReply::kFailed);
  EXPECT_EQ(link.name, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DamagedLinkReplyTest,
    testing::Values(
        DamagedCase{"empty", Bytes{}}, DamagedCase{"shorter_than_a_header", Cut(kVeth, 10)},
        DamagedCase{"cut_in_half", Cut(kVeth, kVeth.size() / 2)},
        DamagedCase{"length_below_a_header", WithMessageLength(kVeth, 8)},
        DamagedCase{"length_without_room_for_the_link", WithMessageLength(kVeth, 24)},
        DamagedCase{"length_past_the_data", WithMessageLength(kVeth, 4000)},
        DamagedCase{"attribute_past_the_message", WithFirstAttributeLength(kVeth, 0xfff0)},
        DamagedCase{"attribute_shorter_than_its_header", WithFirstAttributeLength(kVeth, 2)},
        DamagedCase{"link_without_a_name", WithoutName(kVeth)},
        DamagedCase{"unexpected_message_type", WithType(kVeth, NLMSG_DONE)},
        DamagedCase{"error_other_than_no_device", WithError(kGone, -EPERM)},
        DamagedCase{"acknowledgement_without_a_link", WithError(kGone, 0)},
        DamagedCase{"error_without_its_code", WithMessageLength(Cut(kGone, 18), 18)}),
    [](const testing::TestParamInfo<DamagedCase>& param_info) {
      return std::string(param_info.param.label);
    });

// What answers an earlier request on the same socket is passed over, and
// the answer is still read to its end: the link asked about is taken.
struct EarlierRequestCase {
  const char* label;
  Bytes earlier;
};

class EarlierRequestReplyTest : public testing::TestWithParam<EarlierRequestCase> {};

TEST_P(EarlierRequestReplyTest, IsPassedOverForTheAnswer) {
  LinkFacts link;
  std::vector<int> outcomes;
  EXPECT_EQ(LinkAnswerFrom(3, kRecordedSequence,
                           {GetParam().earlier, kVeth, AcknowledgementOf(kVeth)}, &link, &outcomes),
            LinkReply::kLink);
  EXPECT_EQ(outcomes, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(link.name, "va");
  EXPECT_EQ(link.index, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EarlierRequestReplyTest,
    testing::Values(EarlierRequestCase{"link_for_another_request",
                                       WithSequence(Recorded(kVethWithoutCarrierReply),
                                                    kRecordedSequence + 1)},
                    EarlierRequestCase{"error_for_another_request", WithSequence(kGone, 0)}),
    [](const testing::TestParamInfo<EarlierRequestCase>& param_info) {
      return std::string(param_info.param.label);
    });

// Reading the test's own loopback from the kernel: a question only, nothing
// is opened or sent. Loopback is the first link of every namespace.
TEST(QueryLinkTest, AsksTheKernelAboutLoopback) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  LinkFacts link;
  ASSERT_EQ(QueryLink(&netlink, 1, &link), LinkReply::kLink);
  EXPECT_EQ(link.index, 1u);
  EXPECT_EQ(link.name, "lo");
  EXPECT_EQ(link.hardware_type, ARPHRD_LOOPBACK);
  EXPECT_EQ(Hex(link.address), "00:00:00:00:00:00");
}

TEST(QueryLinkTest, TellsOfAnIndexNoLinkHas) {
  // Indexes are handed out from 1 upwards; no namespace gets this far.
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  LinkFacts link;
  link.name = "untouched";
  EXPECT_EQ(QueryLink(&netlink, 0x7ffffff0u, &link), LinkReply::kNoSuchLink);
  EXPECT_EQ(QueryLink(&netlink, 0, &link), LinkReply::kNoSuchLink);
  EXPECT_EQ(QueryLink(&netlink, 0x80000000u, &link), LinkReply::kNoSuchLink);
  EXPECT_EQ(link.name, "untouched");
  // No socket to ask through: nothing to tell.
  EXPECT_EQ(QueryLink(nullptr, 1, &link), LinkReply::kFailed);
}

Bytes WithString(Bytes message, uint16_t type, const char* text) {
  return WithAttribute(std::move(message), type, text, std::strlen(text) + 1);
}

const uint8_t kPermanent[] = {0x02, 0x00, 0x00, 0x05, 0x00, 0x01};

// A message as a kernel before 5.16 words it: name and address, and nothing
// that tells whether it would have named a parent device.
Bytes OldKernelLink() {
  Bytes message(256);
  nlmsghdr* header = mnl_nlmsg_put_header(message.data());
  header->nlmsg_type = RTM_NEWLINK;
  header->nlmsg_seq = kRecordedSequence;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
  info->ifi_index = 4;
  info->ifi_type = ARPHRD_ETHER;
  mnl_attr_put_strz(header, IFLA_IFNAME, "usb0");
  const uint8_t address[] = {0x02, 0x00, 0x00, 0x05, 0x00, 0x04};
  mnl_attr_put(header, IFLA_ADDRESS, sizeof address, address);
  message.resize(header->nlmsg_len);
  return message;
}

struct IdentityCase {
  const char* label;
  Bytes message;
  const char* permanent_address;
  bool parent_reported;
  bool has_parent_device;
  const char* parent_bus;
};

class LinkIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(LinkIdentityTest, TellsWhatStandsBehindTheLink) {
  const IdentityCase& c = GetParam();
  LinkFacts link;
  ASSERT_TRUE(ParseLinkMessage(reinterpret_cast<const nlmsghdr*>(c.message.data()), &link));
  EXPECT_EQ(Hex(link.permanent_address), c.permanent_address);
  EXPECT_EQ(link.parent_reported, c.parent_reported);
  EXPECT_EQ(link.has_parent_device, c.has_parent_device);
  EXPECT_EQ(link.parent_bus, c.parent_bus);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkIdentityTest,
    testing::Values(
        IdentityCase{"virtual_link_of_a_current_kernel", kVeth, "", true, false, ""},
        IdentityCase{"usb_adapter",
                     WithString(WithString(WithAttribute(kVeth, IFLA_PERM_ADDRESS, kPermanent,
                                                         sizeof kPermanent),
                                           IFLA_PARENT_DEV_NAME, "1-2:1.0"),
                                IFLA_PARENT_DEV_BUS_NAME, "usb"),
                     "02:00:00:05:00:01", true, true, "usb"},
        IdentityCase{"parent_without_a_bus", WithString(kVeth, IFLA_PARENT_DEV_NAME, "rndis.0"), "",
                     true, true, ""},
        IdentityCase{"old_kernel_says_nothing_of_a_parent", OldKernelLink(), "", false, false, ""},
        IdentityCase{"old_kernel_with_the_parent_attributes",
                     WithString(WithString(OldKernelLink(), IFLA_PARENT_DEV_NAME, "1-2:1.0"),
                                IFLA_PARENT_DEV_BUS_NAME, "usb"),
                     "", true, true, "usb"},
        IdentityCase{
            "permanent_address_alone",
            WithAttribute(OldKernelLink(), IFLA_PERM_ADDRESS, kPermanent, sizeof kPermanent),
            "02:00:00:05:00:01", false, false, ""}),
    [](const testing::TestParamInfo<IdentityCase>& param_info) {
      return std::string(param_info.param.label);
    });

// An attribute that is read must pass its length check; one that is not
// read may hold anything.
struct AttributeCase {
  const char* label;
  Bytes message;
  bool taken;
};

class LinkAttributeTest : public testing::TestWithParam<AttributeCase> {};

TEST_P(LinkAttributeTest, ChecksTheAttributesItReads) {
  LinkFacts link;
  link.name = "untouched";
  const bool taken =
      ParseLinkMessage(reinterpret_cast<const nlmsghdr*>(GetParam().message.data()), &link);
  EXPECT_EQ(taken, GetParam().taken);
  if (!taken) {
    EXPECT_EQ(link.name, "untouched");
  }
}

// The message ends with the last attribute's own bytes, without the padding
// to four that the kernel writes.
Bytes WithUnpaddedEnd(Bytes message, uint16_t type, uint8_t value) {
  message = WithAttribute(std::move(message), type, &value, 1);
  auto* header = reinterpret_cast<nlmsghdr*>(message.data());
  header->nlmsg_len -= 3;
  message.resize(header->nlmsg_len);
  return message;
}

const uint8_t kUnterminated[] = {'a', 'b', 'c', 'd'};
const uint8_t kNothing[] = {0};

INSTANTIATE_TEST_SUITE_P(
    Attributes, LinkAttributeTest,
    testing::Values(
        AttributeCase{"unknown_attribute_passed_over",
                      WithAttribute(kVeth, 0x3ff0, kUnterminated, sizeof kUnterminated), true},
        AttributeCase{"alias_without_its_terminating_zero",
                      WithAttribute(kVeth, IFLA_IFALIAS, kUnterminated, sizeof kUnterminated),
                      false},
        AttributeCase{
            "parent_without_its_terminating_zero",
            WithAttribute(kVeth, IFLA_PARENT_DEV_NAME, kUnterminated, sizeof kUnterminated), false},
        AttributeCase{
            "bus_without_its_terminating_zero",
            WithAttribute(kVeth, IFLA_PARENT_DEV_BUS_NAME, kUnterminated, sizeof kUnterminated),
            false},
        AttributeCase{"operational_state_without_a_byte",
                      WithAttribute(kVeth, IFLA_OPERSTATE, kNothing, 0), false},
        AttributeCase{"empty_name", WithString(WithoutName(kVeth), IFLA_IFNAME, ""), false},
        AttributeCase{"last_attribute_without_padding",
                      WithUnpaddedEnd(kVeth, IFLA_OPERSTATE, IF_OPER_DORMANT), true}),
    [](const testing::TestParamInfo<AttributeCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(LinkAttributeTest, TakesTheAliasAsSet) {
  const Bytes message = WithString(kVeth, IFLA_IFALIAS, "lab bench\nport 2");
  LinkFacts link;
  ASSERT_TRUE(ParseLinkMessage(reinterpret_cast<const nlmsghdr*>(message.data()), &link));
  EXPECT_EQ(link.alias, "lab bench\nport 2");
  EXPECT_EQ(link.name, "va");
}

// The dump's datagrams go through the transport's own steps and the
// listing's reader, as they would from the socket.
const Bytes kDump1 = Recorded(kLinkDumpPart1);
const Bytes kDump2 = Recorded(kLinkDumpPart2);
const Bytes kDumpDone = Recorded(kLinkDumpPart3);

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes whole;
  for (const Bytes& part : parts) whole.insert(whole.end(), part.begin(), part.end());
  return whole;
}

// The offset of the `n`th message (from 0) of a datagram.
size_t MessageOffset(const Bytes& datagram, int n) {
  size_t offset = 0;
  for (int i = 0; i < n; ++i) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + offset, sizeof header);
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return offset;
}

Bytes WithFlagOnMessage(Bytes datagram, int n, uint16_t flag) {
  const size_t at = MessageOffset(datagram, n) + offsetof(nlmsghdr, nlmsg_flags);
  uint16_t flags;
  std::memcpy(&flags, datagram.data() + at, sizeof flags);
  flags = static_cast<uint16_t>(flags | flag);
  std::memcpy(datagram.data() + at, &flags, sizeof flags);
  return datagram;
}

// The `n`th message of the datagram with the attribute `from` renamed `to`.
Bytes WithAttributeRenamed(Bytes datagram, int n, uint16_t from, uint16_t to) {
  const size_t start = MessageOffset(datagram, n);
  nlmsghdr header;
  std::memcpy(&header, datagram.data() + start, sizeof header);
  const auto at = datagram.begin() + static_cast<std::ptrdiff_t>(start);
  Bytes message(at, at + static_cast<std::ptrdiff_t>(header.nlmsg_len));
  SetAttributeType(&message, from, to);
  std::copy(message.begin(), message.end(), at);
  return datagram;
}

// The `n`th message's alias attribute with its terminating zero overwritten.
Bytes WithAliasUnterminated(Bytes datagram, int n) {
  const size_t start = MessageOffset(datagram, n);
  nlmsghdr header;
  std::memcpy(&header, datagram.data() + start, sizeof header);
  const auto at = datagram.begin() + static_cast<std::ptrdiff_t>(start);
  Bytes message(at, at + static_cast<std::ptrdiff_t>(header.nlmsg_len));
  const size_t alias = AttributeOffset(message, IFLA_IFALIAS);
  rtattr attribute;
  std::memcpy(&attribute, message.data() + alias, sizeof attribute);
  datagram[start + alias + attribute.rta_len - 1] = 'x';
  return datagram;
}

// The kernel's refusal of the dump, from the port the dump came from.
Bytes DumpRefused(int error) {
  Bytes reply = WithSequence(WithError(kGone, error), kRecordedDumpSequence);
  Put(&reply, offsetof(nlmsghdr, nlmsg_pid), kRecordedDumpPort);
  return reply;
}

struct DumpCase {
  const char* label;
  std::vector<Bytes> datagrams;
  std::vector<int> outcomes;  // of each datagram: 1 more to come, 0 done, -errno
  std::vector<std::string> names;
};

class LinkDumpTest : public testing::TestWithParam<DumpCase> {};

TEST_P(LinkDumpTest, ReadsEveryWholeEntryUntilTheDumpEnds) {
  const DumpCase& c = GetParam();
  std::vector<LinkFacts> links;
  std::vector<int> outcomes;
  for (const Bytes& datagram : c.datagrams) {
    outcomes.push_back(RouteNetlink::TakeDatagram(datagram.data(), datagram.size(),
                                                  kRecordedDumpSequence, kRecordedDumpPort,
                                                  CollectLink, &links));
  }
  EXPECT_EQ(outcomes, c.outcomes);
  std::vector<std::string> names;
  names.reserve(links.size());
  for (const LinkFacts& link : links) names.push_back(link.name);
  EXPECT_EQ(names, c.names);
}

const std::vector<std::string> kAllSix = {"lo", "vb", "va", "vd", "vc", "tun0"};

INSTANTIATE_TEST_SUITE_P(
    Dumps, LinkDumpTest,
    testing::Values(
        DumpCase{"three_datagrams", {kDump1, kDump2, kDumpDone}, {1, 1, 0}, kAllSix},
        DumpCase{"all_in_one_read", {Joined({kDump1, kDump2, kDumpDone})}, {0}, kAllSix},
        DumpCase{"entry_without_a_name_passed_over",
                 {WithAttributeRenamed(kDump1, 1, IFLA_IFNAME, IFLA_UNSPEC), kDump2, kDumpDone},
                 {1, 1, 0},
                 {"lo", "va", "vd", "vc", "tun0"}},
        DumpCase{"entry_with_a_broken_alias_passed_over",
                 {WithAliasUnterminated(kDump1, 2), kDump2, kDumpDone},
                 {1, 1, 0},
                 {"lo", "vb", "vd", "vc", "tun0"}},
        DumpCase{"interrupted_in_its_second_datagram",
                 {kDump1, WithFlagOnMessage(kDump2, 1, NLM_F_DUMP_INTR)},
                 {1, -EINTR},
                 {"lo", "vb", "va"}},
        DumpCase{"interrupted_at_its_end",
                 {kDump1, kDump2, WithFlagOnMessage(kDumpDone, 0, NLM_F_DUMP_INTR)},
                 {1, 1, -EINTR},
                 kAllSix},
        DumpCase{"refused", {DumpRefused(-EPERM)}, {-EPERM}, {}},
        DumpCase{"refused_after_a_part",
                 {kDump1, DumpRefused(-ENOBUFS)},
                 {1, -ENOBUFS},
                 {"lo", "vb", "va"}},
        DumpCase{"datagram_cut_inside_a_message",
                 {Cut(kDump1, MessageOffset(kDump1, 2) + 100)},
                 {-EBADMSG},
                 {}},
        DumpCase{"earlier_request_passed_over",
                 {WithSequence(kDump1, kRecordedDumpSequence - 1), kDump2, kDumpDone},
                 {1, 1, 0},
                 {"vd", "vc", "tun0"}},
        DumpCase{"another_port_is_no_answer", {WithPortOfFirst(kDump1, 1)}, {-ESRCH}, {}}),
    [](const testing::TestParamInfo<DumpCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(LinkDumpTest, ReadsWhatTheKernelSaidOfEachLink) {
  std::vector<LinkFacts> links;
  for (const Bytes* datagram : {&kDump1, &kDump2, &kDumpDone}) {
    RouteNetlink::TakeDatagram(datagram->data(), datagram->size(), kRecordedDumpSequence,
                               kRecordedDumpPort, CollectLink, &links);
  }
  ASSERT_EQ(links.size(), 6u);
  std::vector<uint32_t> indexes;
  for (const LinkFacts& link : links) {
    indexes.push_back(link.index);
    EXPECT_TRUE(link.permanent_address.empty()) << link.name;
    EXPECT_TRUE(link.parent_reported) << link.name;
    EXPECT_FALSE(link.has_parent_device) << link.name;
  }
  EXPECT_EQ(indexes, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(links[0].hardware_type, ARPHRD_LOOPBACK);
  EXPECT_EQ(links[2].alias, "USB VardolinPelorn T1S port");
  EXPECT_EQ(Hex(links[2].address), "02:00:00:05:00:ab");
  EXPECT_EQ(links[2].flags & kCarrying, kCarrying);
  EXPECT_EQ(links[4].alias, "");
  EXPECT_EQ(Hex(links[4].address), "02:00:00:05:00:cd");
  EXPECT_EQ(links[4].flags & kCarrying, static_cast<uint32_t>(IFF_UP));
  EXPECT_EQ(links[5].hardware_type, ARPHRD_NONE);
  EXPECT_TRUE(links[5].address.empty());
}

// Every message of a datagram renumbered as the answer to the request
// `sequence` from `port`, as the kernel writes its answer to that request.
Bytes Stamped(Bytes datagram, uint32_t sequence, uint32_t port) {
  auto* message = reinterpret_cast<nlmsghdr*>(datagram.data());
  int left = static_cast<int>(datagram.size());
  for (; mnl_nlmsg_ok(message, left); message = mnl_nlmsg_next(message, &left)) {
    message->nlmsg_seq = sequence;
    message->nlmsg_pid = port;
  }
  return datagram;
}

// A kernel in memory behind the real transport, answering dump requests as
// Linux does: each with the next of its dumps, datagram by datagram, the
// next part made only once the one before has been read; and a dump asked
// while another still runs on the socket with EBUSY, queued behind what the
// running dump has already made.
class ReplayedKernel : public RouteNetlink {
 public:
  using Dump = std::vector<Bytes>;

  // `left_running`: a dump an earlier request left unread on the socket.
  ReplayedKernel(std::vector<Dump> dumps, Dump left_running)
      : dumps_(std::move(dumps)), left_running_(std::move(left_running)) {}

  int dump_requests = 0;

 protected:
  ssize_t SendDatagram(const void* bytes, size_t length) override {
    if (!left_running_.empty()) {
      Start(std::move(left_running_), kEarlierRequest);
      left_running_.clear();
    }
    nlmsghdr request;
    std::memcpy(&request, bytes, sizeof request);
    if ((request.nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP || next_dump_ == dumps_.size()) {
      ADD_FAILURE() << "a request the kernel was not scripted for";
      errno = EPROTO;
      return -1;
    }
    ++dump_requests;
    if (!running_.empty()) {
      ready_.push_back(Stamped(WithError(kGone, -EBUSY), request.nlmsg_seq, port()));
    } else {
      Start(dumps_[next_dump_++], request.nlmsg_seq);
    }
    return static_cast<ssize_t>(length);
  }

  ssize_t Receive(int /*flags*/) override {
    // What the socket's receive time-out gives.
    if (ready_.empty()) return -ETIMEDOUT;
    const Bytes datagram = ready_.front();
    ready_.erase(ready_.begin());
    if (!running_.empty()) {
      ready_.push_back(running_.front());
      running_.erase(running_.begin());
    }
    std::memcpy(buffer(), datagram.data(), datagram.size());
    return static_cast<ssize_t>(datagram.size());
  }

 private:
  static constexpr uint32_t kEarlierRequest = 0x7000;

  void Start(Dump dump, uint32_t sequence) {
    for (Bytes& part : dump) part = Stamped(std::move(part), sequence, port());
    ready_.push_back(dump.front());
    running_.assign(dump.begin() + 1, dump.end());
  }

  std::vector<Dump> dumps_;
  Dump left_running_;
  size_t next_dump_ = 0;
  std::vector<Bytes> ready_;    // made, waiting to be read
  std::vector<Bytes> running_;  // the running dump's parts still to make
};

const ReplayedKernel::Dump kWholeDump = {kDump1, kDump2, kDumpDone};
const ReplayedKernel::Dump kInterruptedDump = {WithFlagOnMessage(kDump1, 0, NLM_F_DUMP_INTR),
                                               kDump2, kDumpDone};

std::vector<ReplayedKernel::Dump> Repeated(const ReplayedKernel::Dump& dump, int times) {
  return std::vector<ReplayedKernel::Dump>(static_cast<size_t>(times), dump);
}

std::vector<ReplayedKernel::Dump> Then(std::vector<ReplayedKernel::Dump> first,
                                       const ReplayedKernel::Dump& last) {
  first.push_back(last);
  return first;
}

struct RetryCase {
  const char* label;
  ReplayedKernel::Dump left_running;
  std::vector<ReplayedKernel::Dump> dumps;
  bool listed;
  int requests;
};

class DumpRetryTest : public testing::TestWithParam<RetryCase> {};

TEST_P(DumpRetryTest, AsksAgainUntilOneDumpIsWhole) {
  const RetryCase& c = GetParam();
  ReplayedKernel kernel(c.dumps, c.left_running);
  ASSERT_TRUE(kernel.Open());
  std::vector<LinkFacts> links;
  links.emplace_back();
  links.back().name = "untouched";
  EXPECT_EQ(DumpLinks(&kernel, &links), c.listed);
  EXPECT_EQ(kernel.dump_requests, c.requests);
  std::vector<std::string> names;
  names.reserve(links.size());
  for (const LinkFacts& link : links) names.push_back(link.name);
  EXPECT_EQ(names, c.listed ? kAllSix : std::vector<std::string>{"untouched"});
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, DumpRetryTest,
    testing::Values(
        RetryCase{"whole_at_once", {}, {kWholeDump}, true, 1},
        // Asked again before the interrupted dump ended, the kernel would
        // answer EBUSY behind its remaining parts.
        RetryCase{"interrupted_then_whole", {}, {kInterruptedDump, kWholeDump}, true, 2},
        RetryCase{"interrupted_eleven_times_then_whole",
                  {},
                  Then(Repeated(kInterruptedDump, 11), kWholeDump),
                  true,
                  12},
        RetryCase{
            "never_whole_within_a_dozen_tries", {}, Repeated(kInterruptedDump, 12), false, 12},
        // Every datagram read, the busy answer among them, makes the next
        // part of the dump left running, which so comes to its end.
        RetryCase{"busy_until_an_earlier_dump_ends", kWholeDump, {kWholeDump}, true, 2},
        RetryCase{"refused_outright", {}, {{WithError(kGone, -EPERM)}}, false, 1},
        // An answer that stops coming is lost: asked again through a fresh
        // socket, the links its first part handed on forgotten.
        RetryCase{"lost_midway_then_whole", {}, {{kDump1}, kWholeDump}, true, 2},
        RetryCase{"lost_every_time", {}, Repeated({kDump1}, 12), false, 12}),
    [](const testing::TestParamInfo<RetryCase>& param_info) {
      return std::string(param_info.param.label);
    });

// The running kernel's own links, read only: loopback is the first link of
// every namespace.
TEST(DumpLinksTest, ListsEveryLinkOnceLoopbackFirst) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  std::vector<LinkFacts> links;
  ASSERT_TRUE(DumpLinks(&netlink, &links));
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links[0].index, 1u);
  EXPECT_EQ(links[0].name, "lo");
  std::vector<uint32_t> indexes;
  indexes.reserve(links.size());
  for (const LinkFacts& link : links) indexes.push_back(link.index);
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end());
  // A second dump on the kept socket reads the same links.
  std::vector<LinkFacts> again;
  ASSERT_TRUE(DumpLinks(&netlink, &again));
  EXPECT_EQ(again.size(), links.size());
}

}  // namespace
