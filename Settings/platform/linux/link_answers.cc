#include "platform/linux/link_answers.h"

#include <linux/if.h>
#include <linux/if_arp.h>

#include <cstring>

bool EthernetAddressOf(const LinkFacts& link, HardwareAddress* address) {
  if (link.hardware_type != ARPHRD_ETHER || link.address.size() != sizeof address->bytes) {
    return false;
  }
  std::memcpy(address->bytes, link.address.data(), sizeof address->bytes);
  return true;
}

LinkState LinkStateOf(const LinkFacts& link) {
  constexpr uint32_t kCarrying = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  LinkState state;
  state.carries_frames = (link.flags & kCarrying) == kCarrying;
  state.frames_dropped = link.tx_dropped;
  return state;
}
