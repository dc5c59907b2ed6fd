#include "adapter/hardware_address.h"

#include <cstring>
#include <memory>
#include <vector>

#include "adapter/interface_table.h"
#include "platform/platform.h"

namespace {

// Room for a table, aligned for its 32-bit fields. Left unfilled: the read
// writes what it reports, and on a machine with many links zero-filling
// every lookup's buffer first costs more than the lookup itself.
struct TableBuffer {
  explicit TableBuffer(uint32_t room_bytes)
      : bytes(room_bytes),
        words(new uint32_t[(room_bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t)]) {}
  uint32_t bytes;
  std::unique_ptr<uint32_t[]> words;
};

// Reads the table, growing the buffer once if the first guess was too small.
// A table that grew again between the two reads is not chased further.
bool ReadTable(const Platform& platform, TableBuffer* buffer) {
  uint32_t size = kFirstInterfaceTableRead;
  *buffer = TableBuffer(size);
  uint32_t status = platform.read_interface_table(buffer->words.get(), &size, false);
  if (status == kInterfaceTableTooSmall) {
    *buffer = TableBuffer(size);
    status = platform.read_interface_table(buffer->words.get(), &size, false);
  }
  return status == 0;
}

const char16_t* FindOpeningBrace(const char16_t* text, size_t limit) {
  for (size_t i = 0; i < limit && text[i] != 0; ++i) {
    if (text[i] == u'{') return text + i;
  }
  return nullptr;
}

// True when the characters after the row's first "{" are exactly
// `identifier` followed by "}". Compared as 16-bit values: letter case counts.
bool RowCarriesIdentifier(const InterfaceRow& row, const char16_t* identifier,
                          size_t identifier_length) {
  const char16_t* brace = FindOpeningBrace(row.wszName, kInterfaceNameChars);
  if (brace == nullptr) return false;
  const char16_t* after = brace + 1;
  const char16_t* name_end = row.wszName + kInterfaceNameChars;
  if (static_cast<size_t>(name_end - after) <= identifier_length) return false;
  for (size_t i = 0; i < identifier_length; ++i) {
    if (after[i] != identifier[i]) return false;
  }
  return after[identifier_length] == u'}';
}

}  // namespace

int FindHardwareAddress(const Platform& platform, const pcap_if_t& device,
                        HardwareAddress* address) {
  TableBuffer buffer(0);
  if (!ReadTable(platform, &buffer)) return 0;
  const auto* table = reinterpret_cast<const InterfaceTable*>(buffer.words.get());

  const size_t name_length = device.name == nullptr ? 0 : std::strlen(device.name);
  std::vector<char16_t> wide(name_length + 1, 0);
  if (device.name != nullptr) {
    platform.widen_device_name(device.name, wide.data(), wide.size());
  }
  wide.back() = 0;

  if (table->dwNumEntries == 0) return 0;
  const char16_t* open = FindOpeningBrace(wide.data(), wide.size());
  if (open == nullptr) return 0;
  const char16_t* identifier = open + 1;
  size_t identifier_length = 0;
  while (identifier[identifier_length] != 0 && identifier[identifier_length] != u'}') {
    ++identifier_length;
  }
  if (identifier[identifier_length] != u'}') return 0;

  // Never read past the rows that the buffer actually holds.
  const size_t room_rows =
      (buffer.bytes - offsetof(InterfaceTable, table)) / sizeof(InterfaceRow);
  const size_t rows = table->dwNumEntries < room_rows ? table->dwNumEntries : room_rows;
  const auto* first_row = reinterpret_cast<const InterfaceRow*>(
      reinterpret_cast<const unsigned char*>(buffer.words.get()) +
      offsetof(InterfaceTable, table));
  for (size_t i = 0; i < rows; ++i) {
    const InterfaceRow& row = first_row[i];
    if (!RowCarriesIdentifier(row, identifier, identifier_length)) continue;
    if (row.dwPhysAddrLen != sizeof address->bytes) continue;
    std::memcpy(address->bytes, row.bPhysAddr, sizeof address->bytes);
    return 1;
  }
  return 0;
}
