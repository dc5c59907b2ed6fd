// An interface table in memory, in the layout GetIfTable writes: rows the
// test writes, answers it can bend (a table that grows, a size it lies
// about, a row count the room cannot hold), allocations it can refuse, and
// a record of every read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/interface_table.h"

struct FakeInterface {
  std::u16string name;
  std::vector<uint8_t> address;  // its length is the row's dwPhysAddrLen
  uint32_t admin_status = 1;     // up
  uint32_t oper_status = 5;      // operational
  uint32_t out_discards = 0;
};

class FakeInterfaceTable : public InterfaceTableSource {
 public:
  uint32_t Read(void* table, uint32_t* size, bool sorted) override;
  void WidenDeviceName(const char* name, char16_t* wide, size_t room) override;
  void* Allocate(size_t bytes) override;
  void Release(void* memory) override;

  std::vector<FakeInterface> interfaces;
  // Rows that appear between the first and the second read of the table.
  std::vector<FakeInterface> interfaces_added_after_first_read;
  uint32_t read_failure = 0;  // nonzero: every read answers this
  // When set, every "too small" answer names this room instead of the true one.
  std::optional<uint32_t> claimed_room;
  // When set, a table that fits is written with this row count.
  std::optional<uint32_t> claimed_rows;
  // Allocations from this one on (counting from 0) come back empty.
  std::optional<int> failing_allocation;

  std::vector<uint32_t> reads;  // the room offered on each read
  std::vector<bool> reads_sorted;
  int allocations = 0;
  int live_allocations = 0;
};
