#include "testing/fake_platform.h"

#include <cstring>

#include "adapter/interface_table.h"
#include "capture_library.h"

FakePlatform* FakePlatform::current_ = nullptr;

FakePlatform::FakePlatform()
    : platform_{&EnableEscapeSequences, &LoadCaptureLibrary, &ReadInterfaceTable,
                &WidenDeviceName,       &Pause,              "https://example.invalid/capture"} {
  current_ = this;
}

FakePlatform::~FakePlatform() { current_ = nullptr; }

void FakePlatform::EnableEscapeSequences() { ++current_->escape_sequences_enabled; }

bool FakePlatform::LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) {
  ++current_->library_loads_attempted;
  if (!current_->library_loads) return false;
  // The capture library under test is whatever CaptureLibrary holds already
  // (a FakeCaptureLibrary installs itself there).
  *entry_points = CaptureLibrary;
  return true;
}

uint32_t FakePlatform::ReadInterfaceTable(void* table, uint32_t* size, bool sorted) {
  FakePlatform& self = *current_;
  self.table_reads.push_back(*size);
  self.table_reads_sorted.push_back(sorted);
  if (self.table_read_failure != 0) return self.table_read_failure;
  std::vector<FakeInterface> rows = self.interfaces;
  if (self.table_reads.size() > 1) {
    rows.insert(rows.end(), self.interfaces_added_after_first_read.begin(),
                self.interfaces_added_after_first_read.end());
  }
  const uint32_t needed = InterfaceTableSize(static_cast<uint32_t>(rows.size()));
  if (*size < needed) {
    *size = needed;
    return kInterfaceTableTooSmall;
  }
  std::memset(table, 0, needed);
  auto* out = static_cast<InterfaceTable*>(table);
  out->dwNumEntries = static_cast<uint32_t>(rows.size());
  auto* first_row = reinterpret_cast<InterfaceRow*>(static_cast<unsigned char*>(table) +
                                                    offsetof(InterfaceTable, table));
  for (size_t i = 0; i < rows.size(); ++i) {
    InterfaceRow& row = first_row[i];
    const size_t chars = rows[i].name.size() < kInterfaceNameChars - 1
                             ? rows[i].name.size()
                             : kInterfaceNameChars - 1;
    std::memcpy(row.wszName, rows[i].name.data(), chars * sizeof(char16_t));
    row.dwIndex = static_cast<uint32_t>(i + 1);
    row.dwPhysAddrLen = static_cast<uint32_t>(rows[i].address.size());
    // An empty address has no data pointer, and memcpy must not be handed null
    // even for no bytes.
    if (!rows[i].address.empty()) {
      std::memcpy(row.bPhysAddr, rows[i].address.data(),
                  rows[i].address.size() < kMaxPhysicalAddressBytes ? rows[i].address.size()
                                                                     : kMaxPhysicalAddressBytes);
    }
  }
  return 0;
}

void FakePlatform::WidenDeviceName(const char* name, char16_t* wide, size_t room) {
  size_t i = 0;
  for (; i + 1 < room && name[i] != 0; ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
  }
  if (room > 0) wide[i] = 0;
}

void FakePlatform::Pause(uint32_t milliseconds) { current_->pauses.push_back(milliseconds); }
