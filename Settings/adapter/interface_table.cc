#include "adapter/interface_table.h"

#include <cstring>
#include <optional>

namespace {

// A buffer of the source's, released on every way out. Left unfilled: the
// read writes what it reports.
class SourceBuffer {
 public:
  SourceBuffer(InterfaceTableSource& source, size_t bytes)
      : source_(source), memory_(source.Allocate(bytes)) {}
  ~SourceBuffer() {
    if (memory_ != nullptr) source_.Release(memory_);
  }
  SourceBuffer(const SourceBuffer&) = delete;
  SourceBuffer& operator=(const SourceBuffer&) = delete;
  void* get() const { return memory_; }

 private:
  InterfaceTableSource& source_;
  void* memory_;
};

// Rooms below a header and one row cannot hold a table, and rooms above the
// largest table are answers that no real table gives; either would let the
// sizes below wrap on a 32-bit build.
bool RoomIsSane(uint32_t room) {
  return room >= InterfaceTableSize(1) && room <= InterfaceTableSize(kMaxInterfaceTableRows);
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

bool FindInTable(const InterfaceTable* table, uint32_t room, const char16_t* wide_name,
                 size_t wide_chars, InterfaceRowFacts* facts) {
  const uint32_t rows = table->dwNumEntries;
  if (rows == 0) return false;
  // A count the buffer cannot hold is a broken answer, not a short table.
  if (rows > kMaxInterfaceTableRows || InterfaceTableSize(rows) > room) return false;

  const char16_t* open = FindOpeningBrace(wide_name, wide_chars);
  if (open == nullptr) return false;
  const char16_t* identifier = open + 1;
  size_t identifier_length = 0;
  while (identifier[identifier_length] != 0 && identifier[identifier_length] != u'}') {
    ++identifier_length;
  }
  if (identifier[identifier_length] != u'}') return false;

  const auto* first_row = reinterpret_cast<const InterfaceRow*>(
      reinterpret_cast<const unsigned char*>(table) + kInterfaceTableHeaderBytes);
  for (uint32_t i = 0; i < rows; ++i) {
    const InterfaceRow& row = first_row[i];
    if (!RowCarriesIdentifier(row, identifier, identifier_length)) continue;
    if (row.dwPhysAddrLen != sizeof facts->address.bytes) continue;
    std::memcpy(facts->address.bytes, row.bPhysAddr, sizeof facts->address.bytes);
    facts->index = row.dwIndex;
    facts->admin_status = row.dwAdminStatus;
    facts->oper_status = row.dwOperStatus;
    facts->out_discards = row.dwOutDiscards;
    return true;
  }
  return false;
}

}  // namespace

bool FindInterfaceRow(InterfaceTableSource& source, const pcap_if_t& device,
                      InterfaceRowFacts* facts) {
  uint32_t capacity = kFirstInterfaceTableRead;
  SourceBuffer first(source, capacity);
  if (first.get() == nullptr) return false;
  uint32_t asked = capacity;
  uint32_t status = source.Read(first.get(), &asked, false);
  const void* table = first.get();

  // At most one retry, with the room the first read asked for; a table that
  // grew again in between is not chased further.
  std::optional<SourceBuffer> second;
  if (status == kInterfaceTableTooSmall) {
    if (!RoomIsSane(asked)) return false;
    capacity = asked;
    second.emplace(source, capacity);
    if (second->get() == nullptr) return false;
    status = source.Read(second->get(), &asked, false);
    table = second->get();
  }
  if (status != 0) return false;

  const size_t name_length = device.name == nullptr ? 0 : std::strlen(device.name);
  const size_t wide_chars = name_length + 1;
  SourceBuffer wide(source, wide_chars * sizeof(char16_t));
  if (wide.get() == nullptr) return false;
  auto* wide_name = static_cast<char16_t*>(wide.get());
  wide_name[0] = 0;
  if (device.name != nullptr) source.WidenDeviceName(device.name, wide_name, wide_chars);
  wide_name[name_length] = 0;

  return FindInTable(static_cast<const InterfaceTable*>(table), capacity, wide_name, wide_chars,
                     facts);
}
