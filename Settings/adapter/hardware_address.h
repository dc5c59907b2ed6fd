// The Ethernet hardware address of an adapter, as its label shows it.
#pragma once

#include <cstdint>

struct HardwareAddress {
  uint8_t bytes[6];  // in transmission order; a label shows bytes 3 to 5
};
