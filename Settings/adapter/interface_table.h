// The operating system's interface table in the layout of the Windows IP
// Helper records MIB_IFTABLE / MIB_IFROW, which GetIfTable writes straight
// into these records, and the lookup that finds a capture device's interface
// in it. Nothing here calls Windows: the table comes from a source, so the
// lookup is tested against tables the tests write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture_library.h"
#include "hardware_address.h"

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

constexpr uint32_t kInterfaceTableHeaderBytes = offsetof(InterfaceTable, table);

// Size of the first read: a table with room for exactly one row. Most
// machines need a second read, which the table's own answer sizes.
constexpr uint32_t kFirstInterfaceTableRead = sizeof(InterfaceTable);

// The most rows a table may have before its answer is taken as broken: far
// more interfaces than any machine has, and a room (about 56 MB) that a
// 32-bit program can still allocate and count without wrapping.
constexpr uint32_t kMaxInterfaceTableRows = 65536;

// Bytes an InterfaceTable with `rows` rows occupies (at least one row's
// room). Computed in 64 bits: no row count can wrap it.
constexpr uint64_t InterfaceTableSize(uint64_t rows) {
  return kInterfaceTableHeaderBytes + (rows == 0 ? 1u : rows) * uint64_t{sizeof(InterfaceRow)};
}

// Where the table comes from: GetIfTable in the program, rows a test wrote
// in the tests.
class InterfaceTableSource {
 public:
  virtual ~InterfaceTableSource() = default;

  // Reads the table into `table`, whose room is *size bytes. Answers 0 when
  // the table was read, kInterfaceTableTooSmall with *size set to the room
  // needed, or any other value on failure. `sorted` asks for the rows in
  // interface-index order.
  virtual uint32_t Read(void* table, uint32_t* size, bool sorted) = 0;

  // Widens a device name to 16-bit characters the way the table's names are
  // written: at most `room` characters including the terminator.
  virtual void WidenDeviceName(const char* name, char16_t* wide, size_t room) = 0;

  // Room for a table or a widened name; null when there is none to be had.
  virtual void* Allocate(size_t bytes) { return std::malloc(bytes); }
  virtual void Release(void* memory) { std::free(memory); }
};

// What the lookup takes from the row it finds.
struct InterfaceRowFacts {
  HardwareAddress address;
  uint32_t index;
  uint32_t admin_status;
  uint32_t oper_status;
  uint32_t out_discards;
};

// Finds the interface behind `device` in a fresh read of the table: the
// first row, in table order, whose name carries the device's identifier
// (what follows the first "{" of its name, up to the next "}") after its own
// first "{", closed by "}", and whose physical address is six bytes long.
// True with `facts` filled; false with `facts` untouched when there is no
// such row, the table cannot be read, or its answer does not add up.
// Prints nothing.
bool FindInterfaceRow(InterfaceTableSource& source, const pcap_if_t& device,
                      InterfaceRowFacts* facts);
