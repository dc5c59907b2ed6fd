// Linux side of the platform seam: libpcap loaded at run time from the one
// file fixed when the program was configured, an adapter's label from what
// the kernel said of its link when the devices were listed, and a Save's
// questions about the link put to the kernel on their own, by interface
// index, at the moment they are asked: of the adapter's own link while the
// kernel has not announced it gone, or of the same adapter plugged back.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <utility>

#include "capture_library.h"
#include "platform/linux/descriptor_terminal.h"
#include "platform/linux/libpcap_loader.h"
#include "platform/linux/linux_capture_library.h"
#include "platform/linux/running_kernel.h"
#include "platform/linux/save_failure_cause.h"
#include "platform/linux/send_rights.h"
#include "platform/linux/standard_streams.h"
#include "platform/linux/sysfs.h"
#include "platform/platform.h"
#include "terminal.h"

#ifndef OXAPELORN_LIBPCAP_PATH
#error "OXAPELORN_LIBPCAP_PATH must name the libpcap file to load"
#endif

namespace {

// The index the listing wrote into a device's name, read once as the device
// comes in; 0 for a name that holds none.
uint32_t ListedIndexOf(const pcap_if_t& device) { return IndexOfDeviceName(device.name); }

class LinuxPlatform : public Platform {
 public:
  void PrepareConsole() override {
    // First of all, before any file or socket can take a standard number.
    OpenMissingStandardStreams("/dev/null");
    // Terminals take ANSI colour sequences as they are. A reader of standard
    // output that goes away must not end the run: the write fails instead.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    // Nor a terminal that goes away (its window closed, its connection
    // lost): reads of a hung-up terminal give end of input, which ends the
    // run as the operator's Ctrl-D does, after a Save under way.
    static_cast<void>(std::signal(SIGHUP, SIG_IGN));
  }
  // The capture library is built once, on the running kernel, the sysfs
  // tree at /sys and libpcap loaded from its one fixed path.
  bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) override {
    if (library_ == nullptr) {
      // The watch is joined first, before anything can list the links: a
      // link that leaves after the listing is then always heard of.
      kernel_.StartWatching();
      std::unique_ptr<Libpcap> libpcap;
      load_ = LoadLibpcap(OXAPELORN_LIBPCAP_PATH, &libpcap);
      if (load_ != LibraryLoad::kLoaded) return false;
      libpcap_ = std::move(libpcap);
      library_ = std::make_unique<LinuxCaptureLibrary>(libpcap_.get(), &kernel_, &sysfs_);
    }
    *entry_points = EntryPointsOnto(library_.get());
    return true;
  }
  const char* LibraryFailureMessage() const override { return LibraryLoadMessage(load_); }
  // The list and its labels are one moment's: the address shown is the one
  // the device was listed with.
  bool FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) override {
    return library_ != nullptr && library_->HardwareAddressOf(ListedIndexOf(device), address);
  }
  std::string InterfaceNameOf(const pcap_if_t& device) override {
    ListedLink listing;
    if (library_ != nullptr && library_->Listed(ListedIndexOf(device), &listing) &&
        !listing.link.name.empty()) {
      return listing.link.name;
    }
    return device.name != nullptr ? device.name : "";
  }
  std::string UsbSerialOf(const pcap_if_t& device) override {
    ListedLink listing;
    if (library_ == nullptr || !library_->Listed(ListedIndexOf(device), &listing)) return {};
    return listing.usb.serial;
  }
  bool MaySendFrames() override { return !rights_.RawFramesRefused(); }
  bool ReadLinkState(const pcap_if_t& device, LinkState* state) override {
    const uint32_t listed = ListedIndexOf(device);
    return library_ != nullptr && listed != 0 && library_->ReadLinkState(listed, state);
  }
  void ExplainSaveFailure(const pcap_if_t& device, const SaveAttempt& attempt,
                          Console& console) override {
    if (library_ == nullptr) return;
    ExplainFailedSave(*library_, rights_, ListedIndexOf(device), attempt, console);
  }
  uint64_t MonotonicMilliseconds() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void Pause(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  // What the last load came to; before any, nothing is known of the file.
  LibraryLoad load_ = LibraryLoad::kRefused;
  RunningKernel kernel_;
  SysfsTree sysfs_{"/sys"};
  ProcessSendRights rights_;
  std::unique_ptr<Libpcap> libpcap_;
  std::unique_ptr<LinuxCaptureLibrary> library_;
};

}  // namespace

Platform& NativePlatform() {
  // Never destroyed: the device lists, the sockets and libpcap are the
  // run's until the process ends.
  static LinuxPlatform* const platform = new LinuxPlatform;
  return *platform;
}

Terminal& StandardTerminal() {
  static DescriptorTerminal terminal(STDOUT_FILENO, STDIN_FILENO);
  return terminal;
}
