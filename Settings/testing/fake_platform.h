// An operating system in memory: an interface table the test writes, a loader
// that succeeds or not, and a pause that only counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct FakeInterface {
  std::u16string name;
  std::vector<uint8_t> address;  // its length is the row's dwPhysAddrLen
};

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  const Platform& platform() const { return platform_; }

  bool library_loads = true;
  std::vector<FakeInterface> interfaces;
  // Rows that appear between the first and the second read of the table.
  std::vector<FakeInterface> interfaces_added_after_first_read;
  uint32_t table_read_failure = 0;  // nonzero: every read answers this

  int escape_sequences_enabled = 0;
  int library_loads_attempted = 0;
  std::vector<uint32_t> table_reads;  // the size offered on each read
  std::vector<bool> table_reads_sorted;
  std::vector<uint32_t> pauses;

 private:
  static void EnableEscapeSequences();
  static bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points);
  static uint32_t ReadInterfaceTable(void* table, uint32_t* size, bool sorted);
  static void WidenDeviceName(const char* name, char16_t* wide, size_t room);
  static void Pause(uint32_t milliseconds);

  static FakePlatform* current_;
  Platform platform_;
};
