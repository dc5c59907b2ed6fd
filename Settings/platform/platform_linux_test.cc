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

Platform& Native() { return NativePlatform(); }

TEST(PlatformLinuxTest, SendsTheOperatorToTcpdumpOrg) {
  const std::string message = Native().MissingLibraryMessage();
  EXPECT_EQ(message.substr(message.size() - 25), "https://www.tcpdump.org/\n");
}

TEST(PlatformLinuxTest, EnablingEscapeSequencesWritesNothing) {
  testing::internal::CaptureStdout();
  Native().PrepareConsole();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PlatformLinuxTest, PausesAtLeastAsLongAsAsked) {
  const auto start = std::chrono::steady_clock::now();
  Native().Pause(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

class PlatformLinuxLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(OXAPELORN_LIBPCAP_PATH)) {
      GTEST_SKIP() << OXAPELORN_LIBPCAP_PATH << " is not installed";
    }
    ASSERT_TRUE(Native().LoadCaptureLibrary(&library_));
  }
  CaptureLibraryEntryPoints library_;
};

// Through the real libpcap: the loopback device is listed under its braced
// name, described by its interface name, and its name matches its row.
TEST_F(PlatformLinuxLibraryTest, ListsLoopbackWithItsBracedName) {
  pcap_if_t* devices = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(library_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &devices, errbuf), 0)
      << errbuf;
  const pcap_if_t* loopback = nullptr;
  for (const pcap_if_t* device = devices; device != nullptr; device = device->next) {
    ASSERT_NE(device->name, nullptr);
    EXPECT_EQ(device->name[0], '{') << device->name;
    ASSERT_NE(device->description, nullptr) << device->name;
    if (std::strcmp(device->name, "{lo}") == 0) loopback = device;
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(std::string(loopback->description).rfind("lo", 0), 0u) << loopback->description;
}

// Opening only, never sending: loopback carries the host's own traffic.
// libpcap opens it for root and refuses everyone else at activation.
TEST_F(PlatformLinuxLibraryTest, OpensLoopbackOnlyWithPrivilege) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_t* handle = library_.pcap_open("{lo}", 30, 25, 1, nullptr, errbuf);
  if (geteuid() == 0) {
    ASSERT_NE(handle, nullptr) << errbuf;
    library_.pcap_close(handle);
  } else {
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(PlatformLinuxLibraryTest, DoesNotOpenAnInterfaceThatIsNotThere) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(library_.pcap_open("{oxapelorn-none}", 30, 25, 1, nullptr, errbuf), nullptr);
}

}  // namespace
