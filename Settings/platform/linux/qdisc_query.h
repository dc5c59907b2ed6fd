// The root queueing discipline of a link, asked of the kernel by the link's
// interface index: its drop count tells of frames a Save handed over that
// the queue threw away (a blackhole, a full or zero-length queue), which
// the link's own tx_dropped does not count.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <string>

#include "platform/linux/index_question.h"
#include "platform/linux/route_netlink.h"

struct QdiscFacts {
  uint32_t index = 0;   // tcm_ifindex
  uint32_t handle = 0;  // tcm_handle
  uint32_t parent = 0;  // tcm_parent: TC_H_ROOT for the link's root
  std::string kind;     // TCA_KIND: "pfifo_fast", "noqueue", "blackhole"...
  // Packets the discipline threw away so far: TCA_STATS2's TCA_STATS_QUEUE,
  // else the older TCA_STATS. 0 when it gave neither.
  uint64_t drops = 0;
  // Packets waiting in it now, not yet handed to the device (the backlog
  // a shaper builds), from the same statistics as `drops`.
  uint64_t queued = 0;
  // Packets it handed to the device so far (TCA_STATS2's TCA_STATS_BASIC,
  // else TCA_STATS), when it said; a 32-bit count in either.
  bool handed_on_known = false;
  uint64_t handed_on = 0;
};

// Reads the discipline of one RTM_NEWQDISC message. False, with `qdisc`
// untouched, for another message type and for a damaged one: cut short,
// attributes that do not walk to its end, or one read here that fails its
// length check. Attributes of other types are passed over unread.
bool ParseQdiscMessage(const nlmsghdr* message, QdiscFacts* qdisc);

// The question about the root discipline of the link with interface index
// `index` (index_question.h): answered by an RTM_NEWQDISC message about
// that link's root, never another link's or a child's, whose drops would
// not be this Save's. Reply::kNone when the kernel tells of no root
// discipline (older kernels keep their built-in noqueue and noop ones to
// themselves).
struct RootQdiscQuestion {
  using Facts = QdiscFacts;
  static constexpr uint16_t kAnswerType = RTM_NEWQDISC;
  static bool Read(const nlmsghdr* message, uint32_t index, QdiscFacts* qdisc);
};

// Asks the kernel through `netlink` about the root discipline of the link
// with interface index `index`, in one RTM_GETQDISC request, and waits for
// its answer. kFailed when `netlink` is null.
Reply QueryRootQdisc(RouteNetlink* netlink, uint32_t index, QdiscFacts* qdisc);
