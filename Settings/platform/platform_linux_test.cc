// The Linux platform as the program gets it from NativePlatform(). Its link
// questions are put to the real kernel about the test's own loopback, which
// is only ever read: nothing here opens or sends on the host's links.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "capture_library.h"
#include "platform/linux/link_answers.h"
#include "platform/linux/link_query.h"
#include "platform/linux/native_adapter_links.h"
#include "platform/platform.h"
#include "terminal.h"
#include "testing/case_label.h"
#include "testing/scripted_console.h"

namespace {

using case_label::operator<<;

// The program joins the kernel's link announcements before anything asks
// about a link (LoadCaptureLibrary does it); a test that asks without loading
// the library joins them here, as the program would have.
Platform& Native() {
  StartWatchingLinks();
  return NativePlatform();
}

// Which message, for which cause, is the loader's (libpcap_loader_test.cc):
// the platform names the file it was built to load.
TEST(PlatformLinuxTest, SaysWhichFileCouldNotBeLoaded) {
  const std::string message = Native().LibraryFailureMessage();
  EXPECT_EQ(message.rfind("Could not load " OXAPELORN_LIBPCAP_PATH, 0), 0u) << message;
  // Built once: every call answers the same text.
  EXPECT_EQ(Native().LibraryFailureMessage(), Native().LibraryFailureMessage());
}

TEST(PlatformLinuxTest, PreparingTheConsoleWritesNothingAndIgnoresAClosedPipe) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  testing::internal::CaptureStdout();
  Native().PrepareConsole();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(std::signal(SIGPIPE, previous), SIG_IGN);
}

// A terminal's hangup then leaves the run to its reads, which give end of
// input.
TEST(PlatformLinuxTest, PreparingTheConsoleIgnoresAHungUpTerminal) {
  const auto previous = std::signal(SIGHUP, SIG_DFL);
  Native().PrepareConsole();
  EXPECT_EQ(std::signal(SIGHUP, previous), SIG_IGN);
}

TEST(PlatformLinuxTest, PausesAtLeastAsLongAsAsked) {
  const auto start = std::chrono::steady_clock::now();
  Native().Pause(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(PlatformLinuxTest, WritesTheStandardTerminalToStandardOutput) {
  testing::internal::CaptureStdout();
  StandardTerminal().Write("Select Setting\n", 15);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Select Setting\n");
  EXPECT_EQ(&StandardTerminal(), &StandardTerminal());
}

pcap_if_t DeviceNamed(const char* name) {
  return pcap_if_t{nullptr, const_cast<char*>(name), nullptr, nullptr, 0};
}

constexpr HardwareAddress kUntouched = {{0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

bool Untouched(const HardwareAddress& address) {
  return std::memcmp(address.bytes, kUntouched.bytes, sizeof address.bytes) == 0;
}

struct DeviceCase {
  const char* label;
  const char* name;
  bool state_known;
  bool gone;  // known: the kernel says no link has the index
};

class PlatformLinuxDeviceTest : public testing::TestWithParam<DeviceCase> {};

// Loopback (index 1 in every namespace) is a link, but not an Ethernet one:
// its six zero bytes never become a label.
TEST_P(PlatformLinuxDeviceTest, FindsNoEthernetAddress) {
  pcap_if_t device = DeviceNamed(GetParam().name);
  HardwareAddress address = kUntouched;
  EXPECT_FALSE(Native().FindHardwareAddress(device, &address));
  EXPECT_TRUE(Untouched(address));
}

// A link that is not there is known to be gone, and carries nothing.
TEST_P(PlatformLinuxDeviceTest, ReadsTheStateOnlyOfALinkThatIsThere) {
  pcap_if_t device = DeviceNamed(GetParam().name);
  LinkState state;
  ASSERT_EQ(Native().ReadLinkState(device, &state), GetParam().state_known);
  if (!GetParam().state_known) return;
  EXPECT_EQ(state.gone, GetParam().gone);
  if (state.gone) {
    EXPECT_FALSE(state.carries_frames);
  } else {
    EXPECT_TRUE(state.frames_sent_known);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PlatformLinuxDeviceTest,
    testing::Values(DeviceCase{"loopback", "{1}", true, false},
                    DeviceCase{"loopback_npcap_style", "rpcap://{1}", true, false},
                    DeviceCase{"index_no_link_has", "{2147483600}", true, true},
                    DeviceCase{"libpcap_pseudo_device", "any", false, false},
                    DeviceCase{"interface_name_not_index", "{lo}", false, false},
                    DeviceCase{"no_name", nullptr, false, false}),
    [](const testing::TestParamInfo<DeviceCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(PlatformLinuxTest, ReadsLoopbackStateAsTheKernelTellsIt) {
  LinkFacts facts;
  ASSERT_EQ(QueryLink(1, &facts), LinkReply::kLink);
  pcap_if_t device = DeviceNamed("{1}");
  LinkState state;
  state.carries_frames = !LinkStateOf(facts).carries_frames;
  ASSERT_TRUE(Native().ReadLinkState(device, &state));
  EXPECT_EQ(state.carries_frames, LinkStateOf(facts).carries_frames);
  // The host's own traffic can only add to the count between the readings.
  EXPECT_GE(state.frames_dropped, facts.tx_dropped);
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

// Opening only, and only in a network namespace of the test's own, made for
// a child process and gone with it: its loopback is no link of the host's.
TEST_F(PlatformLinuxLibraryTest, OpensLoopbackInANamespaceOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "a namespace of its own needs root";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    // A new namespace's loopback is down, and libpcap opens only links that
    // are up.
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0 || ioctl(control, SIOCGIFFLAGS, &request) != 0) _exit(4);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(control, SIOCSIFFLAGS, &request) != 0) _exit(4);
    close(control);
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = library_.pcap_open("{1}", 30, 25, 1, nullptr, errbuf);
    if (handle == nullptr) _exit(3);
    library_.pcap_close(handle);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no namespace, 3: not opened, 4: loopback not brought up";
}

TEST_F(PlatformLinuxLibraryTest, DoesNotOpenAnInterfaceThatIsNotThere) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(library_.pcap_open("{2147483600}", 30, 25, 1, nullptr, errbuf), nullptr);
  EXPECT_EQ(library_.pcap_open("{lo}", 30, 25, 1, nullptr, errbuf), nullptr);
}

struct ExplainCase {
  const char* label;
  const char* source;
  bool loopback_up;
  const char* line;
  // The process gives up CAP_NET_RAW before the open, as root.
  bool without_net_raw = false;
};

class PlatformLinuxExplainTest : public testing::TestWithParam<ExplainCase> {};

// Set in the environment of the test's second run of itself, inside a
// network namespace of its own.
constexpr char kOwnNamespace[] = "OXAPELORN_TEST_IN_OWN_NAMESPACE";

bool BringLoopbackUp() {
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
  close(control);
  return up;
}

// Gives up CAP_NET_RAW for the rest of the process, as a wrapper that
// starts the program without it would have.
bool DropNetRaw() {
  if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
  data[CAP_TO_INDEX(CAP_NET_RAW)].permitted &= ~CAP_TO_MASK(CAP_NET_RAW);
  data[CAP_TO_INDEX(CAP_NET_RAW)].inheritable &= ~CAP_TO_MASK(CAP_NET_RAW);
  return syscall(SYS_capset, &header, data) == 0;
}

// Through the real libpcap, in a namespace of the test's own: the devices
// are listed, the source is opened and the open fails, and the cause is told
// from what that open met. A new namespace's loopback is down until brought
// up; an index no link has is no adapter of the listing; a root without
// CAP_NET_RAW was started without it; a name libpcap knows no device by
// gives no reason. The platform's sockets are the process's, opened in the
// namespace it ran in at the time, so the case runs in a fresh run of this
// test program, started inside a namespace of its own (its loopback is no
// link of the host's) and gone with it.
TEST_P(PlatformLinuxExplainTest, TellsTheCauseTheOpenMet) {
  if (std::getenv(kOwnNamespace) != nullptr) {
    if (GetParam().loopback_up) {
      ASSERT_TRUE(BringLoopbackUp());
    }
    if (GetParam().without_net_raw) {
      ASSERT_TRUE(DropNetRaw());
    }
    CaptureLibraryEntryPoints library;
    ASSERT_TRUE(Native().LoadCaptureLibrary(&library));
    pcap_if_t* devices = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    ASSERT_EQ(library.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &devices, errbuf), 0);
    ASSERT_EQ(library.pcap_open(GetParam().source, 30, 25, 1, nullptr, errbuf), nullptr);
    ScriptedConsole screen;
    pcap_if_t device = DeviceNamed(GetParam().source);
    SaveAttempt attempt;
    attempt.step = SaveStep::kOpenRefused;
    NativePlatform().ExplainSaveFailure(device, attempt, screen.console);
    EXPECT_EQ(screen.screen(), GetParam().line);
    return;
  }
  if (!std::filesystem::exists(OXAPELORN_LIBPCAP_PATH)) {
    GTEST_SKIP() << OXAPELORN_LIBPCAP_PATH << " is not installed";
  }
  if (geteuid() != 0) GTEST_SKIP() << "a namespace of its own needs root";
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    setenv(kOwnNamespace, "1", 1);
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no namespace, 3: not started again, 1: failed there";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PlatformLinuxExplainTest,
    testing::Values(
        ExplainCase{"loopback_down", "{1}", false,
                    "Cause: the interface lo is down. Bring it up, as root: ip link set lo up\n"},
        ExplainCase{"root_without_net_raw", "{1}", true,
                    "Cause: no right to send raw frames: this root process was started without "
                    "the capability CAP_NET_RAW (setpriv, capsh or a container can take it). "
                    "Start it where root keeps CAP_NET_RAW.\n",
                    true},
        ExplainCase{"index_no_link_has", "{2147483600}", true,
                    "Cause: the system refused to open the adapter, and gave no reason.\n"},
        ExplainCase{"no_libpcap_device_of_that_name", "rpcap://nosuch0", true,
                    "Cause: the system refused to open the adapter, and gave no reason.\n"}),
    [](const testing::TestParamInfo<ExplainCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
