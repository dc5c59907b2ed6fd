/*
 * Checks how a root discipline's facts are read, mostly from recorded kernel replies. Small
 * helpers copy a recorded message and overwrite single fields in the copy (a type, a length, a
 * counter), so one recording yields many cases. The first suite pushes whole datagrams through
 * RouteNetlink::TakeDatagram and the answer's reader; the second hands one message straight to
 * ParseQdiscMessage for the handed-on count. The remaining tests ask the running kernel through a
 * real socket, and one passes no socket at all.
 */
#include "platform/linux/qdisc_query.h"

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/route_netlink.h"
#include "testing/case_label.h"
#include "testing/linux/netlink_bytes.h"
#include "testing/linux/recorded_qdisc_replies.h"

namespace {

using case_label::operator<<;

using netlink_bytes::Bytes;
using netlink_bytes::Cut;
using netlink_bytes::Put;
using netlink_bytes::Recorded;
using netlink_bytes::WithAttribute;

// Attributes begin after the netlink header (16 bytes) and the tcmsg (20 bytes, already a multiple
// of four), so at byte 36.
constexpr size_t kFirstAttribute = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(tcmsg));

// Where top-level attribute `type` of the message starts; 0 when it has none.
size_t AttributeOffset(const Bytes& message, uint16_t type) {
  size_t offset = kFirstAttribute;
  // Goes on only while a whole attribute header fits. Headers are copied out with memcpy, so the
  // walk asks no alignment of the bytes.
  while (offset + sizeof(nlattr) <= message.size()) {
    nlattr attribute;
    std::memcpy(&attribute, message.data() + offset, sizeof attribute);
    // The mask drops the flag bits (NLA_F_NESTED, NLA_F_NET_BYTEORDER), so a nested attribute is
    // found whether or not the sender set its flag.
    if ((attribute.nla_type & NLA_TYPE_MASK) == type) return offset;
    // A length of 0 would leave `offset` where it is and the loop would never end.
    if (attribute.nla_len < sizeof(nlattr)) return 0;
    offset += NLA_ALIGN(attribute.nla_len);
  }
  // 0 can stand for "none" because no attribute starts before kFirstAttribute.
  return 0;
}

// The attribute renamed to a type nobody reads: as good as absent, which is
// how a kernel without it answers.
Bytes Without(Bytes message, uint16_t type) {
  const size_t offset = AttributeOffset(message, type);
  EXPECT_NE(offset, 0u) << "attribute " << type;
  // Only the type changes: length and payload stay, so a walk still steps over the attribute to
  // those behind it. EXPECT_NE does not leave the function, hence the check: with offset 0 the
  // write would land in the header's nlmsg_len.
  if (offset != 0) Put<uint16_t>(&message, offset + offsetof(nlattr, nla_type), TCA_UNSPEC);
  return message;
}

// TCA_STATS with another drop count than TCA_STATS2 holds.
Bytes WithOlderDrops(Bytes message, uint32_t drops) {
  const size_t offset = AttributeOffset(message, TCA_STATS);
  EXPECT_NE(offset, 0u);
  // The counter lies behind the attribute's own 4-byte header, at its place in tc_stats.
  if (offset != 0) Put(&message, offset + NLA_HDRLEN + offsetof(tc_stats, drops), drops);
  return message;
}

// Both statistics of the message say `queued` packets wait in the queue.
Bytes WithBacklog(Bytes message, uint32_t queued) {
  const size_t old_stats = AttributeOffset(message, TCA_STATS);
  EXPECT_NE(old_stats, 0u);
  if (old_stats != 0) Put(&message, old_stats + NLA_HDRLEN + offsetof(tc_stats, qlen), queued);
  const size_t stats2 = AttributeOffset(message, TCA_STATS2);
  EXPECT_NE(stats2, 0u);
  if (stats2 == 0) return message;
  nlattr outer;
  std::memcpy(&outer, message.data() + stats2, sizeof outer);
  // The end is that of the outer attribute, not of the message: past it come top-level attributes,
  // whose type numbers mean something else. The step is at the foot of the loop, since it depends
  // on each inner length.
  for (size_t offset = stats2 + NLA_HDRLEN; offset + sizeof(nlattr) <= stats2 + outer.nla_len;) {
    nlattr inner;
    std::memcpy(&inner, message.data() + offset, sizeof inner);
    if (inner.nla_len < sizeof(nlattr)) break;
    if ((inner.nla_type & NLA_TYPE_MASK) == TCA_STATS_QUEUE) {
      Put(&message, offset + NLA_HDRLEN + offsetof(gnet_stats_queue, qlen), queued);
      return message;
    }
    offset += NLA_ALIGN(inner.nla_len);
  }
  // Reached when the nested walk ends without the queue statistics; the case would otherwise run
  // with only the older count changed.
  ADD_FAILURE() << "no TCA_STATS_QUEUE";
  return message;
}

Bytes WithParent(Bytes message, uint32_t parent) {
  // tcm_parent is in the fixed family header, so it needs no walk: byte 16 + 12 = 28.
  Put(&message, NLMSG_HDRLEN + offsetof(tcmsg, tcm_parent), parent);
  return message;
}

// A refusal of the question: the recorded no-such-link reply with another
// error.
Bytes Refused(int error) {
  Bytes reply = Recorded(kNoLinkQdiscReply);
  // An NLMSG_ERROR payload opens with the error as a negative errno. For -EPERM, mnl_cb_run sets
  // errno to EPERM and TakeDatagram answers -EPERM.
  Put(&reply, NLMSG_HDRLEN, error);
  return reply;
}

Bytes Joined(const Bytes& first, const Bytes& second) {
  Bytes whole = first;
  // No padding goes in between, so `first` must have a length that is a multiple of four: the walk
  // looks for the next message at the aligned offset.
  whole.insert(whole.end(), second.begin(), second.end());
  return whole;
}

Bytes WithAttributeLength(Bytes message, uint16_t length) {
  // Only the first attribute's length changes; nlmsg_len still fits the datagram. WalkDatagram
  // therefore accepts it, and the refusal has to come from the attribute walk.
  Put(&message, kFirstAttribute + offsetof(nlattr, nla_len), length);
  return message;
}

// An answer is recorded as two datagrams: the RTM_NEWQDISC message, then the acknowledgement that
// ends it.
const Bytes kBlackhole = Recorded(kBlackholeQdiscReplyPart1);
const Bytes kBlackholeAck = Recorded(kBlackholeQdiscReplyPart2);
const Bytes kNoqueue = Recorded(kNoqueueQdiscReplyPart1);
const Bytes kNoqueueAck = Recorded(kNoqueueQdiscReplyPart2);
// Shorter than a tc_stats, whose drop count only begins at byte 12.
const uint8_t kShortStats[8] = {};

// `index` is the link asked about, which need not be the one the datagrams describe. `queued`
// comes last so that cases without a backlog can leave it out.
struct QdiscCase {
  const char* label;
  uint32_t index;
  std::vector<Bytes> datagrams;
  Reply reply;
  const char* kind;  // for kFound
  uint64_t drops;
  uint64_t queued = 0;
};

class RecordedQdiscReplyTest : public testing::TestWithParam<QdiscCase> {};

// The datagrams go through the transport's own steps and the answer's
// reader, as they would from the socket, until the answer ends.
TEST_P(RecordedQdiscReplyTest, CountsWhatTheRootDisciplineDropped) {
  const QdiscCase& c = GetParam();
  Answer<RootQdiscQuestion> answer;
  answer.index = c.index;
  // Starts as "goes on", so a case whose datagrams run out before the end fails the ASSERT_LE
  // below.
  int outcome = 1;
  // TakeDatagram passes over a datagram with another sequence number and answers 1, so a recording
  // made under a different number also shows as an answer that did not end.
  for (const Bytes& datagram : c.datagrams) {
    // Each reply came from a socket of its own: port 0 checks none.
    outcome = RouteNetlink::TakeDatagram(datagram.data(), datagram.size(), kRecordedQdiscSequence,
                                         0, TakeAnswer<RootQdiscQuestion>, &answer);
    // 0 is the end and a negative errno a failure; either way the later datagrams stay unread, as
    // in AskOnce.
    if (outcome <= 0) break;
  }
  ASSERT_LE(outcome, 0) << "the answer did not end";
  QdiscFacts qdisc;
  // A mark to show that `qdisc` is written only for kFound.
  qdisc.kind = "untouched";
  ASSERT_EQ(ReplyOf(outcome, answer, &qdisc), c.reply);
  if (c.reply == Reply::kFound) {
    EXPECT_EQ(qdisc.index, c.index);
    EXPECT_EQ(qdisc.parent, TC_H_ROOT);
    EXPECT_EQ(qdisc.kind, c.kind);
    EXPECT_EQ(qdisc.drops, c.drops);
    EXPECT_EQ(qdisc.queued, c.queued);
  } else {
    EXPECT_EQ(qdisc.kind, "untouched");
  }
}

// The recorded blackhole dropped 3, and WithOlderDrops puts 5 in TCA_STATS alone, so the result
// names its source: 3 while TCA_STATS2 is there, 5 once Without hides it. For replies other than
// kFound the kind and counts given here are not compared.
INSTANTIATE_TEST_SUITE_P(
    Replies, RecordedQdiscReplyTest,
    testing::Values(
        QdiscCase{"blackhole_that_dropped_three",
                  3,
                  {kBlackhole, kBlackholeAck},
                  Reply::kFound,
                  "blackhole",
                  3},
        QdiscCase{"noqueue_of_a_veth", 2, {kNoqueue, kNoqueueAck}, Reply::kFound, "noqueue", 0},
        QdiscCase{"pfifo",
                  5,
                  {Recorded(kPfifoQdiscReplyPart1), Recorded(kPfifoQdiscReplyPart2)},
                  Reply::kFound,
                  "pfifo",
                  0},
        QdiscCase{"pfifo_fast_of_a_tunnel",
                  6,
                  {Recorded(kTunQdiscReplyPart1), Recorded(kTunQdiscReplyPart2)},
                  Reply::kFound,
                  "pfifo_fast",
                  0},
        QdiscCase{"both_in_one_read",
                  3,
                  {Joined(kBlackhole, kBlackholeAck)},
                  Reply::kFound,
                  "blackhole",
                  3},
        QdiscCase{"queue_statistics_before_the_older_ones",
                  3,
                  {WithOlderDrops(kBlackhole, 5), kBlackholeAck},
                  Reply::kFound,
                  "blackhole",
                  3},
        // A shaper holding frames back: TCA_STATS_QUEUE's qlen, else the
        // older TCA_STATS's.
        QdiscCase{"frames_held_in_the_queue",
                  3,
                  {WithBacklog(kBlackhole, 4), kBlackholeAck},
                  Reply::kFound,
                  "blackhole",
                  3,
                  4},
        QdiscCase{"frames_held_in_the_queue_older_statistics_alone",
                  3,
                  {Without(WithBacklog(kBlackhole, 4), TCA_STATS2), kBlackholeAck},
                  Reply::kFound,
                  "blackhole",
                  3,
                  4},
        QdiscCase{"older_statistics_alone",
                  3,
                  {Without(WithOlderDrops(kBlackhole, 5), TCA_STATS2), kBlackholeAck},
                  Reply::kFound,
                  "blackhole",
                  5},
        QdiscCase{"noqueue_without_statistics",
                  2,
                  {Without(Without(kNoqueue, TCA_STATS2), TCA_STATS), kNoqueueAck},
                  Reply::kFound,
                  "noqueue",
                  0},
        // Kernels before 6.x keep their built-in disciplines to themselves:
        // the acknowledgement comes alone.
        QdiscCase{"acknowledgement_alone", 2, {kNoqueueAck}, Reply::kNone, "", 0},
        QdiscCase{"no_such_link", 99, {Recorded(kNoLinkQdiscReply)}, Reply::kNoSuchLink, "", 0},
        QdiscCase{"no_discipline", 3, {Refused(-ENOENT)}, Reply::kNone, "", 0},
        QdiscCase{"refused", 3, {Refused(-EPERM)}, Reply::kFailed, "", 0},
        QdiscCase{
            "another_links_discipline", 4, {kBlackhole, kBlackholeAck}, Reply::kFailed, "", 0},
        QdiscCase{"a_child_discipline",
                  3,
                  {WithParent(kBlackhole, 0x10001), kBlackholeAck},
                  Reply::kFailed,
                  "",
                  0},
        QdiscCase{"statistics_cut_short",
                  3,
                  {WithAttribute(Without(kBlackhole, TCA_STATS), TCA_STATS, kShortStats,
                                 sizeof kShortStats),
                   kBlackholeAck},
                  Reply::kFailed,
                  "",
                  0},
        QdiscCase{"message_cut_short", 3, {Cut(kBlackhole, 60)}, Reply::kFailed, "", 0},
        QdiscCase{"attribute_past_the_message",
                  3,
                  {WithAttributeLength(kBlackhole, 0xfff0), kBlackholeAck},
                  Reply::kFailed,
                  "",
                  0}),
    [](const testing::TestParamInfo<QdiscCase>& param_info) {
      // The label becomes part of the test's name, so it must be unique in the suite and hold only
      // letters, digits and underscores.
      return std::string(param_info.param.label);
    });

// The running kernel's own loopback, read only.
TEST(QueryRootQdiscTest, AsksTheKernelAboutLoopback) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  QdiscFacts qdisc;
  const Reply reply = QueryRootQdisc(&netlink, 1, &qdisc);
  // kNone passes too, since a kernel may keep loopback's built-in discipline to itself.
  ASSERT_TRUE(reply == Reply::kFound || reply == Reply::kNone);
  if (reply == Reply::kFound) {
    EXPECT_EQ(qdisc.index, 1u);
    // The name is left open because loopback's discipline can be replaced on the machine running
    // the test.
    EXPECT_FALSE(qdisc.kind.empty());
  }
}

// Where nested TCA_STATS2 attribute `inner_type` of the message starts; 0
// when it has none.
size_t Stats2Offset(const Bytes& message, uint16_t inner_type) {
  const size_t stats2 = AttributeOffset(message, TCA_STATS2);
  // Without this return the message's own header would be read as the outer attribute.
  if (stats2 == 0) return 0;
  nlattr outer;
  std::memcpy(&outer, message.data() + stats2, sizeof outer);
  for (size_t offset = stats2 + NLA_HDRLEN; offset + sizeof(nlattr) <= stats2 + outer.nla_len;) {
    nlattr inner;
    std::memcpy(&inner, message.data() + offset, sizeof inner);
    if (inner.nla_len < sizeof(nlattr)) break;
    // The offset counts from the start of the message and points at the inner header, so the
    // caller adds NLA_HDRLEN to reach the payload.
    if ((inner.nla_type & NLA_TYPE_MASK) == inner_type) return offset;
    offset += NLA_ALIGN(inner.nla_len);
  }
  return 0;
}

// The message's statistics say the queue handed frames on: `packets` in
// TCA_STATS2's TCA_STATS_BASIC, `older_packets` in TCA_STATS.
Bytes WithHandedOn(Bytes message, uint32_t packets, uint32_t older_packets) {
  const size_t old_stats = AttributeOffset(message, TCA_STATS);
  EXPECT_NE(old_stats, 0u);
  if (old_stats != 0) {
    Put(&message, old_stats + NLA_HDRLEN + offsetof(tc_stats, packets), older_packets);
  }
  // The first Put overwrites bytes in place and moves nothing, so the order of the two changes
  // does not matter.
  const size_t basic = Stats2Offset(message, TCA_STATS_BASIC);
  EXPECT_NE(basic, 0u);
  if (basic != 0) Put(&message, basic + NLA_HDRLEN + offsetof(gnet_stats_basic, packets), packets);
  return message;
}

struct HandedOnCase {
  const char* label;
  Bytes reply;
  // Tells a count of 0 from no count: the recorded blackhole expects true with 0, the message
  // without statistics false with 0.
  bool known;
  uint64_t handed_on;
};

class QdiscHandedOnTest : public testing::TestWithParam<HandedOnCase> {};

// The frames a queue handed to the device so far: TCA_STATS2's
// TCA_STATS_BASIC, else the older TCA_STATS; neither, and it is not known.
TEST_P(QdiscHandedOnTest, CountsTheFramesTheQueueHandedOn) {
  const HandedOnCase& c = GetParam();
  QdiscFacts qdisc;
  // No transport step checks the message first, so its nlmsg_len must be right already; the
  // helpers used for these cases leave it as recorded.
  ASSERT_TRUE(ParseQdiscMessage(reinterpret_cast<const nlmsghdr*>(c.reply.data()), &qdisc));
  EXPECT_EQ(qdisc.handed_on_known, c.known);
  EXPECT_EQ(qdisc.handed_on, c.handed_on);
}

// 12 goes into TCA_STATS_BASIC and 5 into TCA_STATS: 12 is expected while both are present, 5 when
// TCA_STATS2 is hidden.
INSTANTIATE_TEST_SUITE_P(
    Replies, QdiscHandedOnTest,
    testing::Values(
        // A blackhole hands nothing on.
        HandedOnCase{"blackhole_as_recorded", kBlackhole, true, 0},
        HandedOnCase{"basic_statistics", WithHandedOn(kBlackhole, 12, 5), true, 12},
        HandedOnCase{"older_statistics_alone", Without(WithHandedOn(kBlackhole, 12, 5), TCA_STATS2),
                     true, 5},
        HandedOnCase{"neither", Without(Without(kBlackhole, TCA_STATS2), TCA_STATS), false, 0}),
    [](const testing::TestParamInfo<HandedOnCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(QueryRootQdiscTest, TellsOfAnIndexNoLinkHas) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  QdiscFacts qdisc;
  // The kernel's error ends this answer, so the same socket can carry the next question, under a
  // new sequence number.
  EXPECT_EQ(QueryRootQdisc(&netlink, 0x7ffffff0u, &qdisc), Reply::kNoSuchLink);
  // Linux numbers links from 1, so 0 names none; it must not be answered with some other link's
  // discipline.
  EXPECT_EQ(QueryRootQdisc(&netlink, 0, &qdisc), Reply::kNoSuchLink);
  // No socket to ask through: nothing to tell.
  EXPECT_EQ(QueryRootQdisc(nullptr, 1, &qdisc), Reply::kFailed);
}

}  // namespace
