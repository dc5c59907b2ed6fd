// Linux side of the platform seam: libpcap loaded at run time from the one
// file fixed when the program was configured, and each question about an
// adapter's link put to the kernel on its own, by interface index, at the
// moment it is asked.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "capture_library.h"
#include "platform/linux/descriptor_terminal.h"
#include "platform/linux/device_name.h"
#include "platform/linux/libpcap_loader.h"
#include "platform/linux/link_answers.h"
#include "platform/linux/link_query.h"
#include "platform/linux/standard_streams.h"
#include "platform/platform.h"
#include "terminal.h"

#ifndef OXAPELORN_LIBPCAP_PATH
#error "OXAPELORN_LIBPCAP_PATH must name the libpcap file to load"
#endif

namespace {

// The library file is fixed when the program is built, so the whole message is
// too.
constexpr char kMissingLibraryMessage[] =
    "Could not load " OXAPELORN_LIBPCAP_PATH
    " - please install Debian's libpcap0.8 package (apt-get install libpcap0.8) or libpcap "
    "from https://www.tcpdump.org/\n";

// The link behind a capture device, as the kernel tells of it now. False for
// a device without an interface index (libpcap's pseudo-devices) and for a
// link that is gone or could not be asked about.
bool QueryLinkOf(const pcap_if_t& device, LinkFacts* link) {
  const uint32_t index = IndexOfDeviceName(device.name);
  return index != 0 && QueryLink(index, link) == LinkReply::kLink;
}

class LinuxPlatform : public Platform {
 public:
  void PrepareConsole() override {
    // First of all, before any file or socket can take a standard number.
    OpenMissingStandardStreams("/dev/null");
    // Terminals take ANSI colour sequences as they are. A reader of standard
    // output that goes away must not end the run: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
  }
  bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) override {
    return LoadLibpcapFrom(OXAPELORN_LIBPCAP_PATH, entry_points);
  }
  const char* MissingLibraryMessage() const override { return kMissingLibraryMessage; }
  bool FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) override {
    LinkFacts link;
    return QueryLinkOf(device, &link) && EthernetAddressOf(link, address);
  }
  bool ReadLinkState(const pcap_if_t& device, LinkState* state) override {
    LinkFacts link;
    if (!QueryLinkOf(device, &link)) return false;
    *state = LinkStateOf(link);
    return true;
  }
  void ExplainSaveFailure(const pcap_if_t& /*device*/, Console& /*console*/) override {}
  void Pause(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

Platform& NativePlatform() {
  static LinuxPlatform platform;
  return platform;
}

Terminal& StandardTerminal() {
  static DescriptorTerminal terminal(STDOUT_FILENO, STDIN_FILENO);
  return terminal;
}
