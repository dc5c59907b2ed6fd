#include "platform/linux/qdisc_query.h"

#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/linux/route_netlink.h"

namespace {

// The drop and backlog counters of a statistics structure, which has grown
// with kernel versions: only the bytes up to the later of the two are
// required.
template <typename Stats>
bool TakeCounts(const nlattr* attribute, uint64_t* drops, uint64_t* queued) {
  constexpr size_t kDropsEnd = offsetof(Stats, drops) + sizeof(Stats::drops);
  constexpr size_t kQueuedEnd = offsetof(Stats, qlen) + sizeof(Stats::qlen);
  constexpr size_t kNeeded = kDropsEnd > kQueuedEnd ? kDropsEnd : kQueuedEnd;
  if (AttributePayloadLength(attribute) < kNeeded) return false;
  const uint8_t* payload = AttributePayload(attribute);
  decltype(Stats::drops) dropped;
  std::memcpy(&dropped, payload + offsetof(Stats, drops), sizeof dropped);
  decltype(Stats::qlen) waiting;
  std::memcpy(&waiting, payload + offsetof(Stats, qlen), sizeof waiting);
  *drops = dropped;
  *queued = waiting;
  return true;
}

// The packets a statistics structure counts handed on: the count that
// follows the bytes in both tc_stats and gnet_stats_basic.
template <typename Stats>
bool TakeHandedOn(const nlattr* attribute, uint64_t* handed_on) {
  constexpr size_t kNeeded = offsetof(Stats, packets) + sizeof(Stats::packets);
  if (AttributePayloadLength(attribute) < kNeeded) return false;
  decltype(Stats::packets) packets;
  std::memcpy(&packets, AttributePayload(attribute) + offsetof(Stats, packets), sizeof packets);
  *handed_on = packets;
  return true;
}

// Keeps the newer and older counts apart until the message is walked, so the order of the
// attributes does not decide which is used.
struct Counted {
  bool from_queue = false;  // TCA_STATS2's TCA_STATS_QUEUE was read
  bool from_old = false;    // TCA_STATS was read
  bool from_basic = false;  // TCA_STATS2's TCA_STATS_BASIC was read
  uint64_t basic_handed_on = 0;
  uint64_t old_handed_on = 0;
  uint64_t queue_drops = 0;
  uint64_t old_drops = 0;
  uint64_t queue_queued = 0;
  uint64_t old_queued = 0;
};

// The walk of the nested attributes makes libmnl's check of a nest (empty,
// or holding at least one whole header) and more.
bool TakeStats2(const nlattr* stats2, Counted* counted) {
  return WalkNestedAttributes(stats2, [counted](const nlattr* attribute) {
    switch (AttributeType(attribute)) {
      case TCA_STATS_QUEUE:
        if (!TakeCounts<gnet_stats_queue>(attribute, &counted->queue_drops,
                                          &counted->queue_queued)) {
          return false;
        }
        counted->from_queue = true;
        return true;
      case TCA_STATS_BASIC:
        if (!TakeHandedOn<gnet_stats_basic>(attribute, &counted->basic_handed_on)) return false;
        counted->from_basic = true;
        return true;
      default:
        return true;
    }
  });
}

// The returned header points into `request`, which must outlive the Ask that sends it.
nlmsghdr* RootQdiscRequest(RouteNetlink::Request* request, uint32_t index) {
  // Without NLM_F_ECHO the kernel tells only the members of RTNLGRP_TC of
  // the discipline it found, and the asker gets the acknowledgement alone.
  nlmsghdr* header = RouteNetlink::Begin(request, RTM_GETQDISC, NLM_F_ECHO);
  auto* message = static_cast<tcmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(tcmsg)));
  message->tcm_family = AF_UNSPEC;
  message->tcm_ifindex = static_cast<int>(index);
  // Handle 0 names no particular discipline, so the root is found by its parent alone.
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
  const bool whole = WalkMessageAttributes(message, sizeof(tcmsg), [&](const nlattr* attribute) {
    switch (AttributeType(attribute)) {
      case TCA_KIND:
        return TakeNulString(attribute, &facts.kind);
      case TCA_STATS2:
        return TakeStats2(attribute, &counted);
      case TCA_STATS:
        if (!TakeCounts<tc_stats>(attribute, &counted.old_drops, &counted.old_queued) ||
            !TakeHandedOn<tc_stats>(attribute, &counted.old_handed_on)) {
          return false;
        }
        counted.from_old = true;
        return true;
      default:
        return true;
    }
  });
  if (!whole) return false;
  facts.drops = counted.from_queue ? counted.queue_drops : counted.old_drops;
  facts.queued = counted.from_queue ? counted.queue_queued : counted.old_queued;
  facts.handed_on_known = counted.from_basic || counted.from_old;
  facts.handed_on = counted.from_basic ? counted.basic_handed_on : counted.old_handed_on;
  *qdisc = std::move(facts);
  return true;
}

bool RootQdiscQuestion::Read(const nlmsghdr* message, uint32_t index, QdiscFacts* qdisc) {
  return ParseQdiscMessage(message, qdisc) && qdisc->index == index && qdisc->parent == TC_H_ROOT;
}

Reply QueryRootQdisc(RouteNetlink* netlink, uint32_t index, QdiscFacts* qdisc) {
  RouteNetlink::Request request;
  return AskAbout<RootQdiscQuestion>(netlink, RootQdiscRequest(&request, index), index, qdisc);
}
