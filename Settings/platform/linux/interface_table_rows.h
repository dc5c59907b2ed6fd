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

// Reads the kernel's links into the interface table for the hardware-address
// lookup, which asks twice: first with a small buffer, to learn the size
// needed, then at once again with that much room. The links dumped for the
// "too small" answer are kept for that retry alone, so the lookup costs one
// dump rather than two and the room it was told of fits the rows it gets.
// Whatever the next call is, it uses up what was kept: every lookup still
// reads the kernel afresh, and kept links never outlive the call after them.
// One reader serves one thread.
class InterfaceTableReader {
 public:
  using DumpFunction = bool (*)(std::vector<LinkFacts>* links);
  explicit InterfaceTableReader(DumpFunction dump) : dump_(dump) {}

  // Answers as WriteInterfaceTable does, or kInterfaceTableUnreadable when
  // the links could not be dumped.
  uint32_t Read(void* table, uint32_t* size, bool sorted);

 private:
  DumpFunction dump_;
  std::vector<LinkFacts> links_;  // capacity reused from dump to dump
  bool kept_for_retry_ = false;
};
