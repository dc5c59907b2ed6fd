// What the platform answers about an adapter, taken from what the kernel
// said of its link at one moment (link_query.h).
#pragma once

#include "adapter/hardware_address.h"
#include "platform/linux/link_query.h"
#include "platform/platform.h"

// The link's hardware address when it is an Ethernet link with a six-byte
// one; false otherwise, with `address` untouched. A loopback's six zero
// bytes, or a tunnel's absent address, would only mislabel the adapter.
bool EthernetAddressOf(const LinkFacts& link, HardwareAddress* address);

// Frames reach the wire when the link is up (IFF_UP), the kernel calls it
// operational (IFF_RUNNING: operational state up, or unknown for links that
// never report one) and it has carrier (IFF_LOWER_UP). The drop count is the
// kernel's tx_dropped, and `queue_drops` besides: a frame the link's
// queueing discipline throws away (a blackhole) never reaches the link's
// own counter.
LinkState LinkStateOf(const LinkFacts& link, uint64_t queue_drops = 0);

// The state of the link with interface index `index` now, asked of the
// kernel in two requests: the link, and its root queueing discipline. False
// when the link cannot be asked about. A discipline that cannot be asked
// about counts no drops; one counted at one reading and not at the other
// then changes the count whenever it had dropped anything.
bool ReadLinkStateOf(uint32_t index, LinkState* state);
