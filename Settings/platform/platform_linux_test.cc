// The Linux platform as the program gets it from NativePlatform().
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter/interface_table.h"
#include "capture_library.h"
#include "platform/platform.h"

namespace {

const Platform& Native() { return NativePlatform(); }

TEST(PlatformLinuxTest, SendsTheOperatorToTcpdumpOrg) {
  EXPECT_STREQ(Native().capture_library_download_address, "https://www.tcpdump.org/");
}

TEST(PlatformLinuxTest, EnablingEscapeSequencesWritesNothing) {
  testing::internal::CaptureStdout();
  Native().enable_escape_sequences();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PlatformLinuxTest, PausesAtLeastAsLongAsAsked) {
  const auto start = std::chrono::steady_clock::now();
  Native().pause(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

struct WidenCase {
  const char* label;
  const char* name;
  size_t room;
  std::u16string expected;
  friend void PrintTo(const WidenCase& c, std::ostream* os) { *os << c.label; }
};

class WidenDeviceNameTest : public testing::TestWithParam<WidenCase> {};

TEST_P(WidenDeviceNameTest, WidensEachByteToTheSameValue) {
  std::vector<char16_t> wide(GetParam().room + 2, u'#');
  Native().widen_device_name(GetParam().name, wide.data(), GetParam().room);
  EXPECT_EQ(std::u16string(wide.data()), GetParam().expected);
  // Nothing past the room given.
  EXPECT_EQ(wide[GetParam().room], u'#');
}

INSTANTIATE_TEST_SUITE_P(
    Names, WidenDeviceNameTest,
    testing::Values(WidenCase{"braced", "{usb0}", 7, u"{usb0}"},
                    WidenCase{"high_bytes", "{caf\xe9\xff}", 8, u"{caf\u00e9\u00ff}"},
                    WidenCase{"cut_to_room", "{VardolinPelorn1}", 5, u"{Var"},
                    WidenCase{"terminator_only", "{usb0}", 1, u""},
                    WidenCase{"empty", "", 4, u""}),
    [](const testing::TestParamInfo<WidenCase>& param_info) { return std::string(param_info.param.label); });

TEST(WidenDeviceNameTest, WritesNothingWithoutRoom) {
  char16_t wide[2] = {u'#', u'#'};
  Native().widen_device_name("{usb0}", wide, 0);
  EXPECT_EQ(wide[0], u'#');
}

// Reads the table as the hardware-address lookup does: once to learn the
// size, once more into a buffer of that size.
std::vector<uint32_t> ReadWholeTable(uint32_t* status) {
  uint32_t size = 0;
  *status = Native().read_interface_table(nullptr, &size, false);
  EXPECT_EQ(*status, kInterfaceTableTooSmall);
  EXPECT_GE(size, InterfaceTableSize(1));
  std::vector<uint32_t> buffer((size + 3) / 4);
  *status = Native().read_interface_table(buffer.data(), &size, false);
  return buffer;
}

const InterfaceRow* FindRow(const std::vector<uint32_t>& buffer, const std::u16string& name) {
  const auto* table = reinterpret_cast<const InterfaceTable*>(buffer.data());
  for (uint32_t i = 0; i < table->dwNumEntries; ++i) {
    if (std::u16string(table->table[i].wszName) == name) return &table->table[i];
  }
  return nullptr;
}

TEST(PlatformLinuxTest, ReadsTheLoopbackRowFromTheKernel) {
  uint32_t status = 1;
  const std::vector<uint32_t> buffer = ReadWholeTable(&status);
  ASSERT_EQ(status, 0u);
  const InterfaceRow* loopback = FindRow(buffer, u"{1}");
  ASSERT_NE(loopback, nullptr);
  EXPECT_GT(loopback->dwIndex, 0u);
  EXPECT_EQ(loopback->dwType, 24u);
  ASSERT_EQ(loopback->dwPhysAddrLen, 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(loopback->bPhysAddr[i], 0) << "byte " << i;
}

TEST(PlatformLinuxTest, AnswersTooSmallWithTheSizeNeeded) {
  uint32_t status = 1;
  const std::vector<uint32_t> whole = ReadWholeTable(&status);
  ASSERT_EQ(status, 0u);
  const uint32_t rows = whole[0];
  // One row's room short of the whole table.
  uint32_t size = InterfaceTableSize(rows) - static_cast<uint32_t>(sizeof(InterfaceRow));
  std::vector<uint32_t> buffer((size + 3) / 4 + 1);
  if (rows > 1) {
    EXPECT_EQ(Native().read_interface_table(buffer.data(), &size, false),
              kInterfaceTableTooSmall);
    EXPECT_EQ(size, InterfaceTableSize(rows));
  }
  size = 3;
  EXPECT_EQ(Native().read_interface_table(buffer.data(), &size, false), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(rows));
}

TEST(PlatformLinuxTest, SortsRowsByIndexWhenAsked) {
  uint32_t size = 0;
  ASSERT_EQ(Native().read_interface_table(nullptr, &size, true), kInterfaceTableTooSmall);
  std::vector<uint32_t> buffer((size + 3) / 4);
  ASSERT_EQ(Native().read_interface_table(buffer.data(), &size, true), 0u);
  const auto* table = reinterpret_cast<const InterfaceTable*>(buffer.data());
  for (uint32_t i = 1; i < table->dwNumEntries; ++i) {
    EXPECT_LT(table->table[i - 1].dwIndex, table->table[i].dwIndex);
  }
}

class PlatformLinuxLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(OXAPELORN_LIBPCAP_PATH)) {
      GTEST_SKIP() << OXAPELORN_LIBPCAP_PATH << " is not installed";
    }
    ASSERT_TRUE(Native().load_capture_library(&library_));
  }
  CaptureLibraryEntryPoints library_;
};

// Through the real libpcap: the loopback device is listed under its index,
// the first of every namespace, and described by its interface name.
TEST_F(PlatformLinuxLibraryTest, ListsLoopbackByItsIndex) {
  pcap_if_t* devices = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(library_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &devices, errbuf), 0)
      << errbuf;
  const pcap_if_t* loopback = nullptr;
  for (const pcap_if_t* device = devices; device != nullptr; device = device->next) {
    ASSERT_NE(device->name, nullptr);
    ASSERT_NE(device->description, nullptr) << device->name;
    if (std::strcmp(device->name, "{1}") == 0) loopback = device;
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(std::string(loopback->description).rfind("lo", 0), 0u) << loopback->description;
}

// Opening only, never sending: loopback carries the host's own traffic.
// libpcap opens it for root and refuses everyone else at activation.
TEST_F(PlatformLinuxLibraryTest, OpensLoopbackOnlyWithPrivilege) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_t* handle = library_.pcap_open("{1}", 30, 25, 1, nullptr, errbuf);
  if (geteuid() == 0) {
    ASSERT_NE(handle, nullptr) << errbuf;
    library_.pcap_close(handle);
  } else {
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(PlatformLinuxLibraryTest, DoesNotOpenAnInterfaceThatIsNotThere) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(library_.pcap_open("{2147483600}", 30, 25, 1, nullptr, errbuf), nullptr);
}

}  // namespace
