/*
 * Checks the link dump in two ways: DumpLinks against the running kernel, and ParseLinkMessages
 * against bytes built by hand. The builder lays messages back to back in one buffer, as a dump
 * delivers them, so that a test can mix sequence numbers, leave out the end or damage a length.
 * The parser is then judged by its return value, its failure flag and the links it gathered. The
 * live tests need a kernel that answers route netlink requests.
 */
#include "platform/linux/link_dump.h"

#include <gtest/gtest.h>

#include <ostream>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// As a vector the address can be compared whole, its length included; an absent address gives an
// empty one.
std::vector<uint8_t> Bytes(const LinkAddress& address) {
  return std::vector<uint8_t>(address.data(), address.data() + address.size());
}

// The loopback link exists in every network namespace.
TEST(LinkDumpTest, ListsTheLoopbackLink) {
  std::vector<LinkFacts> links;
  ASSERT_TRUE(DumpLinks(&links));
  const LinkFacts* loopback = nullptr;
  for (const LinkFacts& link : links) {
    // Points into `links`, so the vector must not change while the pointer is in use.
    if (link.name == "lo") loopback = &link;
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_GT(loopback->index, 0u);
  EXPECT_EQ(loopback->hardware_type, ARPHRD_LOOPBACK);
  // Six zero bytes, not an empty address: the loopback link does report one.
  EXPECT_EQ(Bytes(loopback->address), std::vector<uint8_t>(6, 0));
  EXPECT_GT(loopback->mtu, 0u);
}

TEST(LinkDumpTest, GivesEveryLinkANameAndAnIndex) {
  std::vector<LinkFacts> links;
  ASSERT_TRUE(DumpLinks(&links));
  ASSERT_FALSE(links.empty());
  for (const LinkFacts& link : links) {
    EXPECT_FALSE(link.name.empty());
    EXPECT_GT(link.index, 0u) << link.name;
  }
}

// Hand-made dump messages for the parser.
class Messages {
 public:
  // An empty `address` writes no IFLA_ADDRESS at all, which is how a link without one is made. The
  // MTU comes last, and some tests rely on that order.
  void Link(uint32_t sequence, int index, const std::string& name,
            const std::vector<uint8_t>& address, uint32_t mtu) {
    const size_t start = Begin(RTM_NEWLINK, sequence);
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = ARPHRD_ETHER;
    info.ifi_index = index;
    Append(&info, sizeof info);
    Attribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
    if (!address.empty()) Attribute(IFLA_ADDRESS, address.data(), address.size());
    Attribute(IFLA_MTU, &mtu, sizeof mtu);
    End(start);
  }
  // A zero `status` ends a whole dump; a negative one is the error that cut it short, and the
  // parser then reports failure.
  void Done(uint32_t sequence, int status) {
    const size_t start = Begin(NLMSG_DONE, sequence);
    Append(&status, sizeof status);
    End(start);
  }
  void Error(uint32_t sequence) {
    const size_t start = Begin(NLMSG_ERROR, sequence);
    nlmsgerr error{};
    error.error = -1;
    Append(&error, sizeof error);
    End(start);
  }
  // Open to the tests, which shorten or overwrite the finished bytes to damage them.
  std::vector<uint8_t> bytes;

 private:
  // Writes the header with its length still zero and returns where it starts, for End to fill in.
  // An offset is used because appending may move the buffer, which would leave a pointer dangling.
  size_t Begin(uint16_t type, uint32_t sequence) {
    const size_t start = bytes.size();
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    Append(&header, sizeof header);
    return start;
  }
  // The length is the header's first field, so it is copied to the very start of the message. It
  // is taken before padding, which netlink lengths do not count.
  void End(size_t start) {
    const auto length = static_cast<uint32_t>(bytes.size() - start);
    std::memcpy(bytes.data() + start, &length, sizeof length);
    Pad();
  }
  void Attribute(uint16_t type, const void* data, size_t length) {
    rtattr attribute{};
    attribute.rta_type = type;
    // Counts the attribute's header and payload but not its padding: "eth9" with its closing zero
    // gives 4 + 5 = 9, and Pad then fills up to 12.
    attribute.rta_len = static_cast<uint16_t>(sizeof attribute + length);
    Append(&attribute, sizeof attribute);
    Append(data, length);
    Pad();
  }
  void Append(const void* data, size_t length) {
    const auto* at = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), at, at + length);
  }
  // Rounds up the whole buffer, which aligns each part as well because every message starts on a
  // multiple of four.
  void Pad() {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }
};

constexpr uint32_t kSequence = 42;

TEST(ParseLinkMessagesTest, ReadsLinksUntilDone) {
  Messages messages;
  messages.Link(kSequence, 1, "lo", std::vector<uint8_t>(6, 0), 65536);
  messages.Link(kSequence, 3, "usb0", {2, 0, 0, 5, 0, 0xab}, 1500);
  messages.Done(kSequence, 0);
  std::vector<LinkFacts> links;
  bool failed = false;
  EXPECT_TRUE(ParseLinkMessages(messages.bytes.data(), messages.bytes.size(), kSequence, &links,
                                &failed));
  EXPECT_FALSE(failed);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].name, "lo");
  EXPECT_EQ(links[0].mtu, 65536u);
  EXPECT_EQ(links[1].name, "usb0");
  EXPECT_EQ(links[1].index, 3u);
  EXPECT_EQ(links[1].hardware_type, ARPHRD_ETHER);
  EXPECT_EQ(Bytes(links[1].address), (std::vector<uint8_t>{2, 0, 0, 5, 0, 0xab}));
}

TEST(ParseLinkMessagesTest, WantsMoreBeforeDone) {
  Messages messages;
  messages.Link(kSequence, 2, "eth9", {}, 1500);
  std::vector<LinkFacts> links;
  bool failed = false;
  // False without `failed` tells the caller to receive more; DumpLinks keeps its loop going on
  // just this answer.
  EXPECT_FALSE(ParseLinkMessages(messages.bytes.data(), messages.bytes.size(), kSequence, &links,
                                 &failed));
  EXPECT_FALSE(failed);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0].address.empty());
}

// The kernel's addresses fit 32 bytes; a longer one cannot overrun the record.
TEST(ParseLinkMessagesTest, KeepsTheFirstBytesOfAnOverlongAddress) {
  std::vector<uint8_t> address(40);
  // Counts from 1, so that no byte of the address equals the zeros an unfilled record holds.
  for (size_t i = 0; i < address.size(); ++i) address[i] = static_cast<uint8_t>(i + 1);
  Messages messages;
  messages.Link(kSequence, 2, "ib0", address, 2044);
  std::vector<LinkFacts> links;
  bool failed = false;
  ParseLinkMessages(messages.bytes.data(), messages.bytes.size(), kSequence, &links, &failed);
  EXPECT_FALSE(failed);
  ASSERT_EQ(links.size(), 1u);
  address.resize(LinkAddress::kMaxBytes);
  EXPECT_EQ(Bytes(links[0].address), address);
  // The MTU follows the address, so reading it right shows that the walk stepped over all 40 bytes
  // and not just the 32 kept.
  EXPECT_EQ(links[0].mtu, 2044u);
}

TEST(ParseLinkMessagesTest, PassesOverOtherRequestsAnswers) {
  Messages messages;
  messages.Link(kSequence + 1, 9, "other", {}, 1500);
  // Placed before our own link: were this end taken for ours, "mine" would never be read.
  messages.Done(kSequence + 1, 0);
  messages.Link(kSequence, 2, "mine", {}, 1500);
  std::vector<LinkFacts> links;
  bool failed = false;
  EXPECT_FALSE(ParseLinkMessages(messages.bytes.data(), messages.bytes.size(), kSequence, &links,
                                 &failed));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].name, "mine");
}

struct BrokenCase {
  const char* label;
  // Chooses the damage done in the test body; 3 falls to the default branch there.
  int variant;
  friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.label; }
};

class ParseLinkMessagesFailureTest : public testing::TestWithParam<BrokenCase> {};

TEST_P(ParseLinkMessagesFailureTest, Fails) {
  Messages messages;
  // A good link comes first, so the failure has to be noticed after one was already read.
  messages.Link(kSequence, 1, "lo", {}, 65536);
  switch (GetParam().variant) {
    case 0:
      messages.Error(kSequence);
      break;
    case 1:
      messages.Done(kSequence, -16);
      break;
    case 2:  // a message longer than what arrived
      messages.Link(kSequence, 2, "cut0", {}, 1500);
      // The last 8 bytes are the MTU attribute, 4 of header and 4 of value. The message's stated
      // length now runs past the data, so it is refused before its attributes are looked at.
      messages.bytes.resize(messages.bytes.size() - 8);
      break;
    default: {  // an attribute running past its message
      const size_t start = messages.bytes.size();
      messages.Link(kSequence, 2, "bad0", {}, 1500);
      const uint16_t long_attribute = 200;
      // Overwrites the length of the first attribute, the name. The message body is 16 + 12 + 8 =
      // 36 bytes, and 16 + 200 = 216 runs past it, while the message's own length stays right.
      std::memcpy(messages.bytes.data() + start + sizeof(nlmsghdr) + sizeof(ifinfomsg),
                  &long_attribute, sizeof long_attribute);
      break;
    }
  }
  std::vector<LinkFacts> links;
  bool failed = false;
  // True here means only that reading is over, so a caller must look at `failed` before taking it
  // for success.
  EXPECT_TRUE(ParseLinkMessages(messages.bytes.data(), messages.bytes.size(), kSequence, &links,
                                &failed));
  EXPECT_TRUE(failed);
}

INSTANTIATE_TEST_SUITE_P(
    Broken, ParseLinkMessagesFailureTest,
    testing::Values(BrokenCase{"error_message", 0}, BrokenCase{"dump_interrupted_by_error", 1},
                    BrokenCase{"truncated_message", 2}, BrokenCase{"attribute_too_long", 3}),
    [](const testing::TestParamInfo<BrokenCase>& param_info) { return std::string(param_info.param.label); });

}  // namespace
