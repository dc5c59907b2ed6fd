#include "platform/linux/qdisc_query.h"

#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/linux/link_query.h"
#include "platform/linux/route_netlink.h"

namespace {

// The drop counter of a statistics structure, which has grown with kernel
// versions: only the bytes up to the counter are required.
template <typename Stats>
bool TakeDrops(const nlattr* attribute, uint64_t* drops) {
  constexpr size_t kNeeded = offsetof(Stats, drops) + sizeof(Stats::drops);
  if (mnl_attr_get_payload_len(attribute) < kNeeded) return false;
  decltype(Stats::drops) value;
  std::memcpy(&value,
              static_cast<const uint8_t*>(mnl_attr_get_payload(attribute)) +
                  offsetof(Stats, drops),
              sizeof value);
  *drops = value;
  return true;
}

// Walks the attributes from `attribute` to `tail` with libmnl's checks,
// handing each to `take`; false when one is refused or they do not end at
// `tail` (mnl_attr_for_each, written for C, stops quietly at a bad length).
template <typename Take>
bool WalkAttributes(const nlattr* attribute, const uint8_t* tail, Take take) {
  while (mnl_attr_ok(attribute,
                     static_cast<int>(tail - reinterpret_cast<const uint8_t*>(attribute)))) {
    if (!take(attribute)) return false;
    attribute = mnl_attr_next(attribute);
  }
  return reinterpret_cast<const uint8_t*>(attribute) >= tail;
}

struct Counted {
  bool from_queue = false;  // TCA_STATS2's TCA_STATS_QUEUE was read
  bool from_old = false;    // TCA_STATS was read
  uint64_t queue_drops = 0;
  uint64_t old_drops = 0;
};

bool TakeStats2(const nlattr* stats2, Counted* counted) {
  if (mnl_attr_validate(stats2, MNL_TYPE_NESTED) < 0) return false;
  const auto* first = static_cast<const nlattr*>(mnl_attr_get_payload(stats2));
  const auto* tail = reinterpret_cast<const uint8_t*>(stats2) + stats2->nla_len;
  return WalkAttributes(first, tail, [counted](const nlattr* attribute) {
    if (mnl_attr_get_type(attribute) != TCA_STATS_QUEUE) return true;
    if (!TakeDrops<gnet_stats_queue>(attribute, &counted->queue_drops)) return false;
    counted->from_queue = true;
    return true;
  });
}

nlmsghdr* RootQdiscRequest(RouteNetlink::Request* request, uint32_t index) {
  // Without NLM_F_ECHO the kernel tells only the members of RTNLGRP_TC of
  // the discipline it found, and the asker gets the acknowledgement alone.
  nlmsghdr* header = RouteNetlink::Begin(request, RTM_GETQDISC, NLM_F_ECHO);
  auto* message = static_cast<tcmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(tcmsg)));
  message->tcm_family = AF_UNSPEC;
  message->tcm_ifindex = static_cast<int>(index);
  message->tcm_handle = 0;
  message->tcm_parent = TC_H_ROOT;
  return header;
}

}  // namespace

bool ParseQdiscMessage(const nlmsghdr* message, QdiscFacts* qdisc) {
  if (message->nlmsg_type != RTM_NEWQDISC || message->nlmsg_len < mnl_nlmsg_size(sizeof(tcmsg))) {
    return false;
  }
  tcmsg header;
  std::memcpy(&header, mnl_nlmsg_get_payload(message), sizeof header);
  QdiscFacts facts;
  facts.index = static_cast<uint32_t>(header.tcm_ifindex);
  facts.handle = header.tcm_handle;
  facts.parent = header.tcm_parent;
  Counted counted;
  // The message's own end, not libmnl's aligned tail: a last message whose
  // length is not a multiple of four ends the received bytes there.
  const auto* tail = reinterpret_cast<const uint8_t*>(message) + message->nlmsg_len;
  const auto* first =
      static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(message, sizeof(tcmsg)));
  const bool whole = WalkAttributes(first, tail, [&](const nlattr* attribute) {
    switch (mnl_attr_get_type(attribute)) {
      case TCA_KIND:
        if (mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) < 0) return false;
        facts.kind = mnl_attr_get_str(attribute);
        return true;
      case TCA_STATS2:
        return TakeStats2(attribute, &counted);
      case TCA_STATS:
        if (!TakeDrops<tc_stats>(attribute, &counted.old_drops)) return false;
        counted.from_old = true;
        return true;
      default:
        return true;
    }
  });
  if (!whole) return false;
  facts.drops = counted.from_queue ? counted.queue_drops : counted.old_drops;
  *qdisc = std::move(facts);
  return true;
}

int TakeQdiscAnswer(const nlmsghdr* message, void* data) {
  auto* answer = static_cast<QdiscAnswer*>(data);
  if (message->nlmsg_type != RTM_NEWQDISC) return MNL_CB_OK;
  QdiscFacts facts;
  // Another link's discipline, or a child's, would count drops that are
  // not this Save's.
  if (!ParseQdiscMessage(message, &facts) || facts.index != answer->index ||
      facts.parent != TC_H_ROOT) {
    answer->damaged = true;
    return MNL_CB_OK;
  }
  answer->qdisc = std::move(facts);
  answer->found = true;
  return MNL_CB_OK;
}

QdiscReply QdiscReplyOf(int outcome, const QdiscAnswer& answer, QdiscFacts* qdisc) {
  if (outcome == -ENODEV) return QdiscReply::kNoSuchLink;
  if (outcome == -ENOENT) return QdiscReply::kNone;
  if (outcome != 0 || answer.damaged) return QdiscReply::kFailed;
  if (!answer.found) return QdiscReply::kNone;
  *qdisc = answer.qdisc;
  return QdiscReply::kQdisc;
}

QdiscReply QueryRootQdisc(uint32_t index, QdiscFacts* qdisc) {
  if (index == 0 || index > static_cast<uint32_t>(INT32_MAX)) return QdiscReply::kNoSuchLink;
  RouteNetlink* netlink = QuestionNetlink();
  if (netlink == nullptr) return QdiscReply::kFailed;
  RouteNetlink::Request request;
  QdiscAnswer answer;
  answer.index = index;
  const int outcome = netlink->Ask(RootQdiscRequest(&request, index), TakeQdiscAnswer, &answer);
  return QdiscReplyOf(outcome, answer, qdisc);
}
