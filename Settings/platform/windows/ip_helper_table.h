// Windows' interface table as the portable lookup reads it: GetIfTable
// straight into the project's records, and device names widened the way the
// table's own names are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adapter/interface_table.h"

class IpHelperInterfaceTable : public InterfaceTableSource {
 public:
  uint32_t Read(void* table, uint32_t* size, bool sorted) override;
  void WidenDeviceName(const char* name, char16_t* wide, size_t room) override;
};
