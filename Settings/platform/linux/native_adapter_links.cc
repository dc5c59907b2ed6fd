/*
 * Connects the adapter-link tracker to the running kernel. Tracker and start call share one lazily
 * built system object, so the watch that is started is the one the tracker catches up on. Separate
 * helpers classify what stands behind a link and probe for raw-socket permission.
 */
#include "platform/linux/native_adapter_links.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "adapter/adapter_rule.h"
#include "platform/linux/interface_description.h"
#include "platform/linux/libpcap_shim.h"

namespace {

constexpr char kSysfsRoot[] = "/sys";

class KernelSystem : public AdapterLinks::System {
 public:
  void CatchUp(LinkDepartures* departures) override { watch_.CatchUp(departures); }
  // The leading :: picks the free function; without it the method would call itself without end.
  const LinkFacts* ListedLink(uint32_t listed) override { return ::ListedLink(listed); }
  const UsbDevice* ListedUsbDevice(uint32_t listed) override { return ::ListedUsbDevice(listed); }
  bool ListLinks(std::vector<LinkFacts>* links) override { return DumpLinks(links); }
  LinkDevice Look(const LinkFacts& link) override { return LookBehind(kSysfsRoot, link); }
  LinkWatch& watch() { return watch_; }

 private:
  LinkWatch watch_;
};

KernelSystem& NativeSystem() {
  // Never destroyed: the watch's socket is the process's until it ends.
  static KernelSystem* const system = new KernelSystem;
  return *system;
}

}  // namespace

AdapterLinks& NativeAdapterLinks() {
  static AdapterLinks* const links = new AdapterLinks(&NativeSystem());
  return *links;
}

void StartWatchingLinks() { NativeSystem().watch().Start(); }

LinkDevice LookBehind(const std::string& sysfs_root, const LinkFacts& link) {
  LinkDevice device;
  // One walk gives both: the description reads the USB device's strings.
  const std::string description = InterfaceDescriber(sysfs_root).Describe(link, &device.usb);
  device.counts_as_adapter = DescribesAnAdapter(description.c_str());
  return device;
}

bool RawFramesRefused() {
  // Protocol 0 keeps the probe from receiving any packets.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  // Only a permission error counts as refusal: EMFILE, for instance, gives false, so false does
  // not prove that a raw socket can be opened.
  return errno == EPERM || errno == EACCES;
}
