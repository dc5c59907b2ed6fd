// The Linux platform as the program gets it from NativePlatform(). Its link
// questions are put to the real kernel about the test's own loopback, which
// is only ever read: nothing here opens or sends on the host's links.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "capture_library.h"
#include "platform/linux/link_query.h"
#include "platform/linux/route_netlink.h"
#include "platform/linux/running_kernel.h"
#include "platform/platform.h"
#include "terminal.h"
#include "testing/case_label.h"
#include "testing/linux/own_namespace.h"
#include "testing/scripted_console.h"

namespace {

using case_label::operator<<;

Platform& Native() { return NativePlatform(); }

// Which message, for which cause, is the loader's (libpcap_loader_test.cc):
// the platform names the file it was built to load.
TEST(PlatformLinuxTest, SaysWhichFileCouldNotBeLoaded) {
  const std::string message = Native().LibraryFailureMessage();
  EXPECT_EQ(message.rfind("Could not load " OXAPELORN_LIBPCAP_PATH, 0), 0u) << message;
}

TEST(PlatformLinuxTest, PreparingTheConsoleWritesNothingAndIgnoresAClosedPipe) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  testing::internal::CaptureStdout();
  Native().PrepareConsole();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(std::signal(SIGPIPE, previous), SIG_IGN);
}

// A hangup then ends the input instead of the process: the signal is
// caught, neither ignored nor left to kill.
TEST(PlatformLinuxTest, PreparingTheConsoleCatchesAHangup) {
  const auto previous = std::signal(SIGHUP, SIG_DFL);
  Native().PrepareConsole();
  const auto caught = std::signal(SIGHUP, previous);
  EXPECT_NE(caught, SIG_IGN);
  EXPECT_NE(caught, SIG_DFL);
}

// Save's wait is measured on the platform's clock, in milliseconds, and its
// pauses are as long as that clock shows: never shorter than asked, and the
// clock never runs ahead of time itself.
TEST(PlatformLinuxTest, PausesAsLongAsItsClockShows) {
  const auto before = std::chrono::steady_clock::now();
  const uint64_t start = Native().MonotonicMilliseconds();
  Native().Pause(20);
  const uint64_t end = Native().MonotonicMilliseconds();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  EXPECT_GE(end - start, 20u);
  EXPECT_LE(end - start, static_cast<uint64_t>(elapsed.count()) + 1);
}

TEST(PlatformLinuxTest, WritesTheStandardTerminalToStandardOutput) {
  testing::internal::CaptureStdout();
  StandardTerminal().Write("Select Setting\n", 15);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Select Setting\n");
}

// The platform as the program has it: the capture library loaded, which
// every question about a device comes after.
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

// All four entry points, each the program's to call.
TEST_F(PlatformLinuxLibraryTest, FillsAllFourEntryPoints) {
  EXPECT_NE(library_.pcap_findalldevs_ex, nullptr);
  EXPECT_NE(library_.pcap_open, nullptr);
  EXPECT_NE(library_.pcap_sendpacket, nullptr);
  EXPECT_NE(library_.pcap_close, nullptr);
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

class PlatformLinuxDeviceTest : public PlatformLinuxLibraryTest,
                                public testing::WithParamInterface<DeviceCase> {};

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

TEST_F(PlatformLinuxLibraryTest, ReadsLoopbackStateAsTheKernelTellsIt) {
  RouteNetlink netlink;
  ASSERT_TRUE(netlink.Open());
  LinkFacts facts;
  ASSERT_EQ(QueryLink(&netlink, 1, &facts), LinkReply::kLink);
  pcap_if_t device = DeviceNamed("{1}");
  LinkState state;
  state.carries_frames = !LinkStateOf(facts).carries_frames;
  ASSERT_TRUE(Native().ReadLinkState(device, &state));
  EXPECT_EQ(state.carries_frames, LinkStateOf(facts).carries_frames);
  // The host's own traffic can only add to the count between the readings.
  EXPECT_GE(state.frames_dropped, facts.tx_dropped);
}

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
  const int status = InOwnNetworkNamespace([this] {
    if (!BringLoopbackUp()) return 4;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = library_.pcap_open("{1}", 30, 25, 1, nullptr, errbuf);
    if (handle == nullptr) return 3;
    library_.pcap_close(handle);
    return 0;
  });
  EXPECT_EQ(status, 0) << "2: no namespace, 3: not opened, 4: loopback not brought up";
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
    SaveAttempt attempt;
    Native().Attend(&attempt);
    ASSERT_EQ(library.pcap_open(GetParam().source, 30, 25, 1, nullptr, errbuf), nullptr);
    Native().Attend(nullptr);
    ScriptedConsole screen;
    pcap_if_t device = DeviceNamed(GetParam().source);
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
  const int status = InOwnNetworkNamespace([&filter] {
    setenv(kOwnNamespace, "1", 1);
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    return 3;
  });
  EXPECT_EQ(status, 0) << "2: no namespace, 3: not started again, 1: failed there";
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
        ExplainCase{"name_that_holds_no_index", "rpcap://nosuch0", true,
                    "Cause: the system refused to open the adapter, and gave no reason.\n"}),
    [](const testing::TestParamInfo<ExplainCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
