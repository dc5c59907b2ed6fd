// The Ethernet hardware address of an adapter, as its label shows it: a type
// of the seam, beside the capture library's, which the core's adapter code
// reads and each platform fills.
#pragma once

#include <cstdint>

struct HardwareAddress {
  uint8_t bytes[6];  // in transmission order; a label shows bytes 3 to 5
};
