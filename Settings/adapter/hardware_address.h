// The Ethernet hardware address of a capture device, found in the operating
// system's interface table through the identifier in braces that the device's
// name and its interface's name share.
#pragma once

#include <cstdint>

#include "capture_library.h"

struct Platform;

struct HardwareAddress {
  uint8_t bytes[6];  // in transmission order
};

// Size of the first read: a table with room for exactly one row. Most
// machines need a second read, which the table's own answer sizes.
constexpr uint32_t kFirstInterfaceTableRead = 864;

// 1 when the device's interface was found and all six bytes were written;
// 0 otherwise, with `address` left untouched. Prints nothing.
int FindHardwareAddress(const Platform& platform, const pcap_if_t& device,
                        HardwareAddress* address);
