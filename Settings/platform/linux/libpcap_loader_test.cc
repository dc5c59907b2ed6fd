#include "platform/linux/libpcap_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void MarkerClose(pcap_t*) {}

// Entry points that a failed load must leave as they were.
CaptureLibraryEntryPoints Untouched() {
  CaptureLibraryEntryPoints entry_points;
  entry_points.pcap_close = MarkerClose;
  return entry_points;
}

void ExpectUntouched(const CaptureLibraryEntryPoints& entry_points) {
  EXPECT_EQ(entry_points.pcap_findalldevs_ex, nullptr);
  EXPECT_EQ(entry_points.pcap_open, nullptr);
  EXPECT_EQ(entry_points.pcap_sendpacket, nullptr);
  EXPECT_EQ(entry_points.pcap_close, &MarkerClose);
}

TEST(LibpcapLoaderTest, LoadsTheConfiguredLibpcap) {
  if (!std::filesystem::exists(OXAPELORN_LIBPCAP_PATH)) {
    GTEST_SKIP() << OXAPELORN_LIBPCAP_PATH << " is not installed";
  }
  CaptureLibraryEntryPoints entry_points;
  ASSERT_TRUE(LoadLibpcapFrom(OXAPELORN_LIBPCAP_PATH, &entry_points));
  EXPECT_NE(entry_points.pcap_findalldevs_ex, nullptr);
  EXPECT_NE(entry_points.pcap_open, nullptr);
  EXPECT_NE(entry_points.pcap_sendpacket, nullptr);
  EXPECT_NE(entry_points.pcap_close, nullptr);
}

TEST(LibpcapLoaderTest, FailsForAMissingFile) {
  CaptureLibraryEntryPoints entry_points = Untouched();
  EXPECT_FALSE(LoadLibpcapFrom("/nonexistent/oxapelorn/libpcap.so.0.8", &entry_points));
  ExpectUntouched(entry_points);
}

// What an operator sees when an empty file lies where the library belongs.
TEST(LibpcapLoaderTest, FailsForAnEmptyFile) {
  std::string path =
      (std::filesystem::temp_directory_path() / "oxapelorn-empty-XXXXXX").string();
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  CaptureLibraryEntryPoints entry_points = Untouched();
  EXPECT_FALSE(LoadLibpcapFrom(path.c_str(), &entry_points));
  ExpectUntouched(entry_points);
  std::filesystem::remove(path);
}

// A file name without a folder would send the loader searching
// LD_LIBRARY_PATH and the system's folders; the one fixed file is absolute.
TEST(LibpcapLoaderTest, IsGivenAnAbsolutePath) {
  EXPECT_EQ(OXAPELORN_LIBPCAP_PATH[0], '/');
}

// The C library is such a library. Its file is found through one of its
// functions that no sanitizer replaces: with AddressSanitizer, strlen and
// the like live in the test program itself.
TEST(LibpcapLoaderTest, FailsForALibraryWithoutLibpcap) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&getpid), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  ASSERT_EQ(info.dli_fname[0], '/') << info.dli_fname;
  CaptureLibraryEntryPoints entry_points = Untouched();
  EXPECT_FALSE(LoadLibpcapFrom(info.dli_fname, &entry_points));
  ExpectUntouched(entry_points);
}

TEST(LibpcapLoaderTest, FailsForALibpcapWithoutImmediateMode) {
  CaptureLibraryEntryPoints entry_points = Untouched();
  EXPECT_FALSE(LoadLibpcapFrom(OXAPELORN_OLD_LIBPCAP_PATH, &entry_points));
  ExpectUntouched(entry_points);
}

}  // namespace
