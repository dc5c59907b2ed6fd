// The Windows platform layer on a real Windows API (under Wine in the build):
// the interface table read straight into the project's records, the widening
// of device names, and the capture library taken from the system directory.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "adapter/interface_table.h"
#include "capture_library.h"
#include "platform/platform.h"
#include "platform/windows/ip_helper.h"  // the Windows headers, in their order
#include "platform/windows/ip_helper_table.h"
#include "platform/windows/system_library.h"
#include "testing/case_label.h"

namespace {

using case_label::operator<<;

Platform& Native() { return NativePlatform(); }

IpHelperInterfaceTable& Table() {
  static IpHelperInterfaceTable table;
  return table;
}

// Reads the whole table through the platform, growing the buffer as told.
std::vector<uint32_t> ReadWholeTable(bool sorted, uint32_t* status) {
  uint32_t size = static_cast<uint32_t>(InterfaceTableSize(1));
  std::vector<uint32_t> buffer(size / sizeof(uint32_t));
  *status = Table().Read(buffer.data(), &size, sorted);
  if (*status == kInterfaceTableTooSmall) {
    buffer.assign((size + sizeof(uint32_t) - 1) / sizeof(uint32_t), 0);
    *status = Table().Read(buffer.data(), &size, sorted);
  }
  return buffer;
}

TEST(InterfaceTable, OneRowRoomIsReadOrAsksForTheRoomItNeeds) {
  std::vector<uint32_t> buffer(static_cast<size_t>(InterfaceTableSize(1)) / sizeof(uint32_t));
  uint32_t size = static_cast<uint32_t>(InterfaceTableSize(1));
  const uint32_t status = Table().Read(buffer.data(), &size, false);
  if (status == kInterfaceTableTooSmall) {
    const auto rows_needed = (size - offsetof(InterfaceTable, table)) / sizeof(InterfaceRow);
    EXPECT_GT(rows_needed, 1u) << "a one-row table fits the first buffer";
    EXPECT_EQ(size, InterfaceTableSize(static_cast<uint32_t>(rows_needed)));
  } else {
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(reinterpret_cast<const InterfaceTable*>(buffer.data())->dwNumEntries, 1u);
  }
}

// The same table read by GetIfTable into its own records and by the
// platform into the project's: every field the lookup uses agrees.
TEST(InterfaceTable, ProjectRecordsSeeWhatMibIfRowHolds) {
  uint32_t status = 1;
  const std::vector<uint32_t> ours = ReadWholeTable(false, &status);
  ASSERT_EQ(status, 0u);
  const auto* table = reinterpret_cast<const InterfaceTable*>(ours.data());
  ASSERT_GE(table->dwNumEntries, 1u) << "not even a loopback interface";

  ULONG size = 0;
  ASSERT_EQ(GetIfTable(nullptr, &size, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<uint32_t> theirs_buffer((size + 3) / 4 + sizeof(MIB_IFROW));
  size = static_cast<ULONG>(theirs_buffer.size() * 4);
  ASSERT_EQ(GetIfTable(reinterpret_cast<MIB_IFTABLE*>(theirs_buffer.data()), &size, FALSE), 0u);
  const auto* theirs = reinterpret_cast<const MIB_IFTABLE*>(theirs_buffer.data());

  ASSERT_EQ(table->dwNumEntries, theirs->dwNumEntries);
  for (uint32_t i = 0; i < table->dwNumEntries; ++i) {
    const InterfaceRow& row = table->table[i];
    const MIB_IFROW& mib = theirs->table[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(row.dwIndex, mib.dwIndex);
    EXPECT_EQ(std::memcmp(row.wszName, mib.wszName, sizeof(row.wszName)), 0);
    EXPECT_EQ(row.dwPhysAddrLen, mib.dwPhysAddrLen);
    EXPECT_LE(row.dwPhysAddrLen, kMaxPhysicalAddressBytes);
    EXPECT_EQ(std::memcmp(row.bPhysAddr, mib.bPhysAddr, row.dwPhysAddrLen), 0);
    EXPECT_EQ(std::char_traits<char16_t>::length(row.wszName) < kInterfaceNameChars, true);
  }
}

TEST(InterfaceTable, SortedRowsComeInInterfaceIndexOrder) {
  uint32_t status = 1;
  const std::vector<uint32_t> buffer = ReadWholeTable(true, &status);
  ASSERT_EQ(status, 0u);
  const auto* table = reinterpret_cast<const InterfaceTable*>(buffer.data());
  for (uint32_t i = 1; i < table->dwNumEntries; ++i) {
    EXPECT_LT(table->table[i - 1].dwIndex, table->table[i].dwIndex) << "row " << i;
  }
}

struct WideningCase {
  const char* label;
  std::string name;
  size_t room;
  std::u16string expected;  // what the buffer holds up to its terminator
};

class WidenDeviceName : public testing::TestWithParam<WideningCase> {};

TEST_P(WidenDeviceName, WidensByteForByteWithinTheRoom) {
  const WideningCase& c = GetParam();
  // Guard characters after the room show any write past it.
  std::vector<char16_t> buffer(c.room + 4, u'#');
  Table().WidenDeviceName(c.name.c_str(), buffer.data(), c.room);
  ASSERT_EQ(buffer[c.expected.size()], u'\0') << "no terminator after the text";
  EXPECT_EQ(std::u16string(buffer.data()), c.expected);
  for (size_t i = c.room; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], u'#') << "written past the room at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, WidenDeviceName,
    testing::Values(WideningCase{"WineDeviceName",
                                 "rpcap://\\Device\\NPF_{0000000F-0000-0000-0000-4E6574446576}", 63,
                                 u"rpcap://\\Device\\NPF_{0000000F-0000-0000-0000-4E6574446576}"},
                    WideningCase{"RoomForAllOfIt", "abc", 4, u"abc"},
                    WideningCase{"Empty", "", 1, u""},
                    // The default "C" locale: each byte becomes the character of the
                    // same value, so names outside ASCII still compare byte for byte.
                    WideningCase{"HighBytesKeepTheirValue", "\xE9{\xC4}", 5, u"\u00E9{\u00C4}"},
                    WideningCase{"CutToTheRoomAndTerminated", "{0123456789}", 5, u"{012"},
                    WideningCase{"RoomForTheTerminatorOnly", "{x}", 1, u""}),
    [](const testing::TestParamInfo<WideningCase>& name_info) { return name_info.param.label; });

// Wine's own wpcap.dll lies in its system directory, as Npcap's does on
// Windows: the loader finds it there with all four entry points.
TEST(CaptureLibrary, LoadsFromTheSystemDirectoryWithAllFourEntryPoints) {
  CaptureLibraryEntryPoints entry_points;
  ASSERT_TRUE(Native().LoadCaptureLibrary(&entry_points));
  EXPECT_NE(entry_points.pcap_findalldevs_ex, nullptr);
  EXPECT_NE(entry_points.pcap_open, nullptr);
  EXPECT_NE(entry_points.pcap_sendpacket, nullptr);
  EXPECT_NE(entry_points.pcap_close, nullptr);

  wchar_t system_directory[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system_directory, MAX_PATH), 0u);
  HMODULE loaded = GetModuleHandleW((std::wstring(system_directory) + L"\\wpcap.dll").c_str());
  ASSERT_NE(loaded, nullptr) << "the library did not come from the system directory";
  EXPECT_EQ(reinterpret_cast<void*>(entry_points.pcap_open),
            reinterpret_cast<void*>(GetProcAddress(loaded, "pcap_open")));
  EXPECT_EQ(reinterpret_cast<void*>(entry_points.pcap_sendpacket),
            reinterpret_cast<void*>(GetProcAddress(loaded, "pcap_sendpacket")));
}

std::wstring SystemDirectory() {
  wchar_t directory[MAX_PATH];
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  return std::wstring(directory, length < MAX_PATH ? length : 0);
}

// The file the code at `address` was loaded from.
std::wstring FileOfCodeAt(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return L"";
  }
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, length < MAX_PATH ? length : 0);
}

bool SameFile(const std::wstring& one, const std::wstring& other) {
  return CompareStringOrdinal(one.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(SystemLibrary, ComesFromTheSystemDirectory) {
  HMODULE library = LoadSystemLibrary(L"iphlpapi.dll");
  ASSERT_NE(library, nullptr);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(library, path, MAX_PATH);
  EXPECT_TRUE(SameFile(std::wstring(path, length), SystemDirectory() + L"\\iphlpapi.dll"))
      << "loaded from " << std::string(path, path + length);
}

TEST(SystemLibrary, OneThatIsNotThereIsNone) {
  EXPECT_EQ(LoadSystemLibrary(L"oxapelorn-no-such-library.dll"), nullptr);
  // A name the path has no room for is refused, never cut short into
  // another file's name.
  EXPECT_EQ(LoadSystemLibrary(std::wstring(700, L'a').c_str()), nullptr);
}

TEST(SystemLibrary, EntryPointsAreLookedUpByName) {
  HMODULE library = LoadSystemLibrary(L"iphlpapi.dll");
  EXPECT_NE(SystemLibraryEntryPoint<void (*)()>(library, "GetIfTable"), nullptr);
  EXPECT_EQ(SystemLibraryEntryPoint<void (*)()>(library, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(SystemLibraryEntryPoint<void (*)()>(nullptr, "GetIfTable"), nullptr);
}

// The interface table's two calls are the system directory's IP Helper.
TEST(IpHelper, BothCallsComeFromTheSystemDirectory) {
  const IpHelperCalls& calls = IpHelper();
  ASSERT_NE(calls.get_if_table, nullptr);
  ASSERT_NE(calls.get_if_entry2, nullptr);
  const std::wstring expected = SystemDirectory() + L"\\iphlpapi.dll";
  EXPECT_TRUE(SameFile(FileOfCodeAt(reinterpret_cast<const void*>(calls.get_if_table)), expected));
  EXPECT_TRUE(SameFile(FileOfCodeAt(reinterpret_cast<const void*>(calls.get_if_entry2)), expected));
}

TEST(CaptureLibrary, LibraryFailureMessagePointsAtNpcap) {
  EXPECT_STREQ(Native().LibraryFailureMessage(),
               "Could not find wpcap.dll - please install https://npcap.com/#download\n");
}

}  // namespace
