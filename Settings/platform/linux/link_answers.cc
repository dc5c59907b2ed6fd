/*
 * Turns the facts of one link reply into an Ethernet address or a link state, the state also
 * taking in the drops and backlog of the link's root queue.
 */
#include "platform/linux/link_answers.h"

#include <linux/if.h>
#include <linux/if_arp.h>

#include <cstring>

#include "platform/linux/qdisc_query.h"

bool EthernetAddressOf(const LinkFacts& link, HardwareAddress* address) {
  if (link.hardware_type != ARPHRD_ETHER || link.address.size() != sizeof address->bytes) {
    return false;
  }
  std::memcpy(address->bytes, link.address.data(), sizeof address->bytes);
  return true;
}

LinkState LinkStateOf(const LinkFacts& link, uint64_t queue_drops, uint64_t queue_backlog) {
  constexpr uint32_t kCarrying = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  LinkState state;
  // All three bits must be set: up and running without carrier leaves two of them and compares
  // unequal.
  state.carries_frames = (link.flags & kCarrying) == kCarrying;
  // One sum: Save fails on any change of it, and an increase of either
  // counter is one.
  state.frames_dropped = link.tx_dropped + queue_drops;
  state.queue.backlog = queue_backlog;
  state.name = link.name;
  return state;
}

bool ReadLinkStateOf(uint32_t index, LinkState* state) {
  LinkFacts link;
  if (QueryLink(index, &link) != LinkReply::kLink) return false;
  QdiscFacts root;
  // A fresh record drops whatever a failed query may have left in it.
  if (QueryRootQdisc(index, &root) != QdiscReply::kQdisc) root = QdiscFacts{};
  *state = LinkStateOf(link, root.drops, root.queued);
  return true;
}
