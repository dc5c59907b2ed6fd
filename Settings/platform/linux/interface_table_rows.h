// Writes the kernel's links into the interface table layout of
// adapter/interface_table.h, the one the hardware-address lookup reads.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/link_dump.h"

// Windows' ERROR_INVALID_PARAMETER and ERROR_GEN_FAILURE, the answers of
// GetIfTable that the lookup treats as "no table".
constexpr uint32_t kInterfaceTableBadArgument = 87;
constexpr uint32_t kInterfaceTableUnreadable = 31;

// Interface types of the table (IANA ifType, as Windows reports them).
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePpp = 23;
constexpr uint32_t kIfTypeLoopback = 24;
constexpr uint32_t kIfTypeWireless = 71;
constexpr uint32_t kIfTypeTunnel = 131;

// Administrative and operational states of the table's rows.
constexpr uint32_t kAdminUp = 1;
constexpr uint32_t kAdminDown = 2;
constexpr uint32_t kOperNonOperational = 0;
constexpr uint32_t kOperDisconnected = 2;
constexpr uint32_t kOperOperational = 5;

// Answers 0 with the table written into `table` when *size bytes hold it,
// kInterfaceTableTooSmall with *size set to the bytes needed when not, and
// kInterfaceTableBadArgument for a missing size. `sorted` orders the rows by
// interface index; otherwise they keep the order of `links`.
uint32_t WriteInterfaceTable(const std::vector<LinkFacts>& links, void* table,
                             uint32_t* size, bool sorted);
