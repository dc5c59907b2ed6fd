// The operating system's interface table in the layout of the Windows IP
// Helper records MIB_IFTABLE / MIB_IFROW. The Windows build reads it with
// GetIfTable straight into this layout; the Linux build fills the same layout
// from the kernel, so that one lookup serves both.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kInterfaceNameChars = 256;
constexpr uint32_t kMaxPhysicalAddressBytes = 8;
constexpr uint32_t kInterfaceDescriptionBytes = 256;

// Windows' ERROR_INSUFFICIENT_BUFFER: the buffer was too small and the size
// argument now holds the size needed.
constexpr uint32_t kInterfaceTableTooSmall = 122;

struct InterfaceRow {
  char16_t wszName[kInterfaceNameChars];  // zero-terminated
  uint32_t dwIndex;
  uint32_t dwType;
  uint32_t dwMtu;
  uint32_t dwSpeed;
  uint32_t dwPhysAddrLen;
  uint8_t bPhysAddr[kMaxPhysicalAddressBytes];
  uint32_t dwAdminStatus;
  uint32_t dwOperStatus;
  uint32_t dwLastChange;
  uint32_t dwInOctets;
  uint32_t dwInUcastPkts;
  uint32_t dwInNUcastPkts;
  uint32_t dwInDiscards;
  uint32_t dwInErrors;
  uint32_t dwInUnknownProtos;
  uint32_t dwOutOctets;
  uint32_t dwOutUcastPkts;
  uint32_t dwOutNUcastPkts;
  uint32_t dwOutDiscards;
  uint32_t dwOutErrors;
  uint32_t dwOutQLen;
  uint32_t dwDescrLen;
  uint8_t bDescr[kInterfaceDescriptionBytes];
};

struct InterfaceTable {
  uint32_t dwNumEntries;
  InterfaceRow table[1];  // dwNumEntries rows follow in the same buffer
};

static_assert(sizeof(InterfaceRow) == 860, "MIB_IFROW is 860 bytes");
static_assert(sizeof(InterfaceTable) == 864, "MIB_IFTABLE with one row is 864 bytes");

// Bytes an InterfaceTable with `rows` rows occupies (at least one row's room).
constexpr uint32_t InterfaceTableSize(uint32_t rows) {
  return static_cast<uint32_t>(offsetof(InterfaceTable, table)) +
         (rows == 0 ? 1u : rows) * static_cast<uint32_t>(sizeof(InterfaceRow));
}
