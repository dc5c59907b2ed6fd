#include "platform/linux/link_state.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/pkt_sched.h>

#include <cstring>
#include <initializer_list>

namespace {

bool IsOneOf(const std::string& kind, std::initializer_list<const char*> kinds) {
  for (const char* known : kinds) {
    if (kind == known) return true;
  }
  return false;
}

}  // namespace

bool EthernetAddressOf(const LinkFacts& link, HardwareAddress* address) {
  if (link.hardware_type != ARPHRD_ETHER || link.address.size() != sizeof address->bytes) {
    return false;
  }
  std::memcpy(address->bytes, link.address.data(), sizeof address->bytes);
  return true;
}

bool RefusesOnlyOnArrival(const std::string& kind) {
  return IsOneOf(kind, {"pfifo", "bfifo", "pfifo_fast", "noqueue"});
}

bool RefusesOnlyOnArrivalOver(const std::string& kind) { return IsOneOf(kind, {"tbf", "mq"}); }

bool BelowRootRefusesOnlyOnArrival(const std::vector<QdiscFacts>& qdiscs, uint32_t root_handle) {
  for (const QdiscFacts& qdisc : qdiscs) {
    // The ingress side (ingress, clsact) holds no outbound frame.
    if (qdisc.handle == root_handle || qdisc.parent == TC_H_INGRESS) continue;
    if (!RefusesOnlyOnArrival(qdisc.kind)) return false;
  }
  return true;
}

RootQueueState RootQueueStateOf(const QdiscFacts& root, bool children_refuse_only) {
  RootQueueState queue;
  queue.known = true;
  // noqueue hands every frame straight to the device: it never holds one.
  queue.holds_frames = root.kind != "noqueue";
  queue.handle = root.handle;
  queue.kind = root.kind;
  queue.backlog = root.queued;
  queue.drops = root.drops;
  queue.drops_only_refused = RefusesOnlyOnArrival(root.kind) ||
                             (RefusesOnlyOnArrivalOver(root.kind) && children_refuse_only);
  queue.handed_on_known = root.handed_on_known;
  queue.handed_on = root.handed_on;
  return queue;
}

RootQueueState NoRootQueue() {
  RootQueueState queue;
  queue.known = true;
  queue.drops_only_refused = true;
  return queue;
}

LinkState LinkStateOf(const LinkFacts& link, const RootQueueState& queue) {
  constexpr uint32_t kCarrying = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  LinkState state;
  state.carries_frames = (link.flags & kCarrying) == kCarrying;
  state.up = (link.flags & IFF_UP) != 0;
  // One sum: a frame the link failed to send is lost as surely as one it
  // threw away, and Save fails on an increase of either.
  state.frames_dropped = link.tx_dropped + link.tx_errors;
  state.frames_sent_known = link.counters_known;
  state.frames_sent = link.tx_packets;
  state.queue = queue;
  state.name = link.name;
  return state;
}
