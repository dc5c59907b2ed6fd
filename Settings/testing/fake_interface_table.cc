/*
 * Plays a table read that may take several tries: the caller offers room, learns the size when
 * that is too small, and reads again. Read notes the offer first, then fails, asks for more room
 * or writes the rows, as the test has set. Allocate and Release keep a count of blocks still held.
 */
#include "testing/fake_interface_table.h"

#include <cstdlib>
#include <cstring>

uint32_t FakeInterfaceTable::Read(void* table, uint32_t* size, bool sorted) {
  reads.push_back(*size);
  reads_sorted.push_back(sorted);
  if (read_failure != 0) return read_failure;
  std::vector<FakeInterface> rows = interfaces;
  // This read is already in the list, so the added rows show from the second read on.
  if (reads.size() > 1) {
    rows.insert(rows.end(), interfaces_added_after_first_read.begin(),
                interfaces_added_after_first_read.end());
  }
  const auto needed = static_cast<uint32_t>(InterfaceTableSize(rows.size()));
  // Compared with the true size even when claimed_room is set, so a caller that trusts too small a
  // claim is refused again.
  if (*size < needed) {
    *size = claimed_room.value_or(needed);
    return kInterfaceTableTooSmall;
  }
  std::memset(table, 0, needed);
  auto* out = static_cast<InterfaceTable*>(table);
  // A claimed count changes this field alone; the rows written below stay the true number.
  out->dwNumEntries = claimed_rows.value_or(static_cast<uint32_t>(rows.size()));
  auto* first_row = reinterpret_cast<InterfaceRow*>(static_cast<unsigned char*>(table) +
                                                    kInterfaceTableHeaderBytes);
  for (size_t i = 0; i < rows.size(); ++i) {
    InterfaceRow& row = first_row[i];
    const size_t chars = rows[i].name.size() < kInterfaceNameChars - 1 ? rows[i].name.size()
                                                                       : kInterfaceNameChars - 1;
    std::memcpy(row.wszName, rows[i].name.data(), chars * sizeof(char16_t));
    row.dwIndex = static_cast<uint32_t>(i + 1);
    // The full length is stored even when the copy below is cut to the field's size.
    row.dwPhysAddrLen = static_cast<uint32_t>(rows[i].address.size());
    // An empty address has no data pointer, and memcpy must not be handed
    // null even for no bytes.
    if (!rows[i].address.empty()) {
      std::memcpy(row.bPhysAddr, rows[i].address.data(),
                  rows[i].address.size() < kMaxPhysicalAddressBytes ? rows[i].address.size()
                                                                    : kMaxPhysicalAddressBytes);
    }
    row.dwAdminStatus = rows[i].admin_status;
    row.dwOperStatus = rows[i].oper_status;
    row.dwOutDiscards = rows[i].out_discards;
  }
  return 0;
}

void FakeInterfaceTable::WidenDeviceName(const char* name, char16_t* wide, size_t room) {
  size_t i = 0;
  // One slot is kept for the terminator: room 4 takes at most three characters.
  for (; i + 1 < room && name[i] != 0; ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
  }
  if (room > 0) wide[i] = 0;
}

void* FakeInterfaceTable::Allocate(size_t bytes) {
  const int number = allocations++;
  // With failing_allocation at 1, the first request succeeds and all later ones return null;
  // refused requests count in allocations but not in live_allocations.
  if (failing_allocation && number >= *failing_allocation) return nullptr;
  ++live_allocations;
  return std::malloc(bytes);
}

void FakeInterfaceTable::Release(void* memory) {
  --live_allocations;
  std::free(memory);
}
