#include "platform/linux/libpcap_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "testing/case_label.h"
#include "testing/linux/sysfs_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define OXAPELORN_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OXAPELORN_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using case_label::operator<<;

TEST(LibpcapLoaderTest, LoadsTheConfiguredLibpcap) {
  if (!std::filesystem::exists(OXAPELORN_LIBPCAP_PATH)) {
    GTEST_SKIP() << OXAPELORN_LIBPCAP_PATH << " is not installed";
  }
  std::unique_ptr<Libpcap> libpcap;
  ASSERT_EQ(LoadLibpcap(OXAPELORN_LIBPCAP_PATH, &libpcap), LibraryLoad::kLoaded);
  ASSERT_NE(libpcap, nullptr);
  // Its functions are libpcap's own: a handle is created for any name, and
  // one on a name no link has is never activated.
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_t* handle = libpcap->Create("oxa-no-such-link", errbuf);
  ASSERT_NE(handle, nullptr) << errbuf;
  EXPECT_LT(libpcap->Activate(handle), 0);
  libpcap->Close(handle);
}

// A file the test writes, removed afterwards.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& contents) {
    path_ = (std::filesystem::temp_directory_path() / "oxapelorn-loader-XXXXXX").string();
    const int fd = mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
      close(fd);
    }
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The C library is a library without libpcap's functions. Its file is found
// through one of its functions that no sanitizer replaces: with
// AddressSanitizer, strlen and the like live in the test program itself.
std::string CLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  return info.dli_fname;
}

// The same libpcap built for 32-bit x86, as Wine's packages bring it.
constexpr char kOtherMachineLibpcap[] = "/usr/lib/i386-linux-gnu/libpcap.so.0.8";

struct FileCase {
  const char* label;
  // The file to load: made from `contents` when `path` is empty.
  std::string path;
  std::string contents;
  LibraryLoad expected;
};

class LibpcapLoaderFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(LibpcapLoaderFileTest, TellsWhyTheFileCannotServe) {
  const FileCase& c = GetParam();
  const ScratchFile scratch(c.contents);
  const std::string path = c.path.empty() ? scratch.path() : c.path;
  ASSERT_EQ(path[0], '/') << path;
  if (c.path == kOtherMachineLibpcap && !std::filesystem::exists(path)) {
    GTEST_SKIP() << path << " is not installed (libpcap0.8:i386)";
  }
  std::unique_ptr<Libpcap> libpcap;
  EXPECT_EQ(LoadLibpcap(path.c_str(), &libpcap), c.expected);
  EXPECT_EQ(libpcap, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibpcapLoaderFileTest,
    testing::Values(
        FileCase{"missing", "/nonexistent/oxapelorn/libpcap.so.0.8", "", LibraryLoad::kMissing},
        FileCase{"under_a_file_not_a_folder", "/proc/self/exe/libpcap.so.0.8", "",
                 LibraryLoad::kMissing},
        // What an operator sees when an empty file lies where the library
        // belongs.
        FileCase{"empty", "", "", LibraryLoad::kNotForThisMachine},
        FileCase{"text", "", "libpcap, really\n", LibraryLoad::kNotForThisMachine},
        FileCase{"for_another_machine", kOtherMachineLibpcap, "", LibraryLoad::kNotForThisMachine},
        FileCase{"library_without_libpcap", CLibrary(), "", LibraryLoad::kLacksFunctions},
        FileCase{"libpcap_without_immediate_mode", OXAPELORN_OLD_LIBPCAP_PATH, "",
                 LibraryLoad::kLacksFunctions},
        FileCase{"library_that_needs_one_not_installed", OXAPELORN_NEEDS_ABSENT_PATH, "",
                 LibraryLoad::kRefused}),
    [](const testing::TestParamInfo<FileCase>& param_info) {
      return std::string(param_info.param.label);
    });

// Under a ulimit -n that the open files fill, the file cannot even be
// opened.
TEST(LibpcapLoaderTest, TellsOfTooManyOpenFiles) {
  EXPECT_EXIT(
      {
        OpenNoMoreFiles();
        std::unique_ptr<Libpcap> libpcap;
        const LibraryLoad outcome = LoadLibpcap(OXAPELORN_LIBPCAP_PATH, &libpcap);
        std::_Exit(outcome == LibraryLoad::kTooManyOpenFiles && libpcap == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Read rights are checked as the operator has them: root reads anything,
// so the child that tries gives up root first.
TEST(LibpcapLoaderTest, TellsOfAFileItMayNotRead) {
  const ScratchFile scratch("");
  ASSERT_EQ(chmod(scratch.path().c_str(), 0), 0);
  EXPECT_EXIT(
      {
        constexpr uid_t kNobody = 65534;
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) std::_Exit(2);
        std::unique_ptr<Libpcap> libpcap;
        const LibraryLoad outcome = LoadLibpcap(scratch.path().c_str(), &libpcap);
        std::_Exit(outcome == LibraryLoad::kNoPermission && libpcap == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

#ifndef OXAPELORN_UNDER_ADDRESS_SANITIZER
// Limits the address space to a little more than the process maps now, by
// its own account: false when it cannot.
bool MapLittleMore() {
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    static_cast<void>(std::fclose(statm));
  }
  const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (64 << 10);
  const rlimit limit{room, room};
  return pages != 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}
#endif

// Under a ulimit -v just above what the process maps already, the file is
// read, but the library and those it needs cannot be mapped.
TEST(LibpcapLoaderTest, TellsOfTooLittleMemory) {
#ifdef OXAPELORN_UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory, far beyond any such limit";
#else
  if (!std::filesystem::exists(OXAPELORN_LIBPCAP_PATH)) {
    GTEST_SKIP() << OXAPELORN_LIBPCAP_PATH << " is not installed";
  }
  // A fresh process, as the program is at start: the test process may have
  // loaded the library already, and a second load would map nothing.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!MapLittleMore()) std::_Exit(2);
        std::unique_ptr<Libpcap> libpcap;
        const LibraryLoad outcome = LoadLibpcap(OXAPELORN_LIBPCAP_PATH, &libpcap);
        static_cast<void>(std::fprintf(stderr, "outcome %d\n", static_cast<int>(outcome)));
        std::_Exit(outcome == LibraryLoad::kOutOfMemory && libpcap == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

TEST(LibpcapLoaderMessageTest, NamesTheFileAndTellsToInstallOnlyWhenItIsMissing) {
  EXPECT_STREQ(LibraryLoadMessage(LibraryLoad::kMissing),
               "Could not load " OXAPELORN_LIBPCAP_PATH
               " - please install Debian's libpcap0.8 package (apt-get install --reinstall "
               "libpcap0.8)\n");
  for (const LibraryLoad outcome :
       {LibraryLoad::kTooManyOpenFiles, LibraryLoad::kOutOfMemory, LibraryLoad::kNoPermission,
        LibraryLoad::kNotForThisMachine, LibraryLoad::kLacksFunctions, LibraryLoad::kRefused}) {
    const std::string message = LibraryLoadMessage(outcome);
    EXPECT_EQ(message.rfind("Could not load " OXAPELORN_LIBPCAP_PATH, 0), 0u) << message;
    EXPECT_EQ(message.find("please install"), std::string::npos) << message;
    EXPECT_EQ(message.back(), '\n') << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  }
  // The fixed path loads no libpcap but Debian's.
  for (int outcome = 0; outcome <= static_cast<int>(LibraryLoad::kRefused); ++outcome) {
    const std::string message = LibraryLoadMessage(static_cast<LibraryLoad>(outcome));
    EXPECT_EQ(message.find("://"), std::string::npos) << message;
  }
}

struct MessageCase {
  const char* label;
  LibraryLoad outcome;
  const char* reason;  // what follows the path
};

class LibpcapLoaderReasonTest : public testing::TestWithParam<MessageCase> {};

TEST_P(LibpcapLoaderReasonTest, SaysWhyInTheOperatorsWords) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(std::string(LibraryLoadMessage(c.outcome)),
            std::string("Could not load " OXAPELORN_LIBPCAP_PATH) + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LibpcapLoaderReasonTest,
    testing::Values(
        MessageCase{"too_many_open_files", LibraryLoad::kTooManyOpenFiles,
                    ": too many files are open. Raise the limit of open files (ulimit -n), or "
                    "close other programs, and start the tool again\n"},
        MessageCase{"out_of_memory", LibraryLoad::kOutOfMemory,
                    ": out of memory. Raise the memory limit (ulimit -v), or close other "
                    "programs, and start the tool again\n"},
        MessageCase{"no_permission", LibraryLoad::kNoPermission,
                    ": the tool may not read it. Reinstall Debian's libpcap0.8 package "
                    "(apt-get install --reinstall libpcap0.8)\n"},
        MessageCase{"not_for_this_machine", LibraryLoad::kNotForThisMachine,
                    ": the file is not a library for this machine. Reinstall Debian's "
                    "libpcap0.8 package (apt-get install --reinstall libpcap0.8)\n"},
        MessageCase{"lacks_functions", LibraryLoad::kLacksFunctions,
                    ": the library lacks functions the tool needs (libpcap 1.5 or later has "
                    "them). Reinstall Debian's libpcap0.8 package (apt-get install --reinstall "
                    "libpcap0.8)\n"},
        MessageCase{"refused", LibraryLoad::kRefused,
                    ", although the file is there. Reinstalling Debian's libpcap0.8 package "
                    "may mend it (apt-get install --reinstall libpcap0.8)\n"}),
    [](const testing::TestParamInfo<MessageCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
