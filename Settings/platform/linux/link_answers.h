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
// kernel's tx_dropped.
LinkState LinkStateOf(const LinkFacts& link);
