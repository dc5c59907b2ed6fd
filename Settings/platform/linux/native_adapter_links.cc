#include "platform/linux/native_adapter_links.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "adapter/adapter_choice.h"
#include "platform/linux/interface_description.h"
#include "platform/linux/libpcap_shim.h"
#include "platform/linux/sysfs_paths.h"

namespace {

constexpr char kSysfsRoot[] = "/sys";

class KernelSystem : public AdapterLinks::System {
 public:
  void CatchUp(LinkDepartures* departures) override { watch_.CatchUp(departures); }
  const LinkFacts* ListedLink(uint32_t listed) override { return ::ListedLink(listed); }
  bool ListLinks(std::vector<LinkFacts>* links) override { return DumpLinks(links); }
  bool BehindUsbDevice(const LinkFacts& link) override {
    return link.parent_bus == "usb" || LeadsToUsbDevice(kSysfsRoot, link.name);
  }
  bool CountsAsAdapter(const LinkFacts& link) override {
    const std::string description = InterfaceDescriber(kSysfsRoot).Describe(link);
    return description.find(kRndisDescription) != std::string::npos ||
           description.find(kProductDescription) != std::string::npos;
  }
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

bool LeadsToUsbDevice(const std::string& sysfs_root, const std::string& interface_name) {
  if (!IsPlainInterfaceName(interface_name)) return false;
  const std::string top = ResolvedPath(sysfs_root);
  std::string directory = ResolvedPath(sysfs_root + "/class/net/" + interface_name + "/device");
  // Up from the network function's device (a USB interface, itself on the
  // USB bus) to the root of the tree, never out of it, whatever the links
  // say. The bus is where a device directory's subsystem link leads.
  while (IsInsideTree(top, directory)) {
    if (LinkTargetName(AT_FDCWD, (directory + "/subsystem").c_str()) == "usb") return true;
    directory.resize(directory.rfind('/'));
  }
  return false;
}

bool RawFramesRefused() {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EPERM || errno == EACCES;
}
