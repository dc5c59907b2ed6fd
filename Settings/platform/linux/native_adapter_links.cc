#include "platform/linux/native_adapter_links.h"

#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "adapter/adapter_choice.h"
#include "platform/linux/interface_description.h"
#include "platform/linux/libpcap_shim.h"

namespace {

constexpr char kSysfsRoot[] = "/sys";

// The path with every link and "." / ".." resolved; empty when it leads nowhere.
std::string Resolved(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// The name of the bus a sysfs device directory is on ("usb", "pci"...):
// where its subsystem link leads. Empty for a directory that is no device.
std::string BusOf(const std::string& directory) {
  char target[PATH_MAX];
  const ssize_t length = readlink((directory + "/subsystem").c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return std::string();
  const std::string path(target, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
  if (interface_name.empty() || interface_name.find('/') != std::string::npos ||
      interface_name == "." || interface_name == "..") {
    return false;
  }
  const std::string top = Resolved(sysfs_root);
  if (top.empty()) return false;
  std::string directory = Resolved(sysfs_root + "/class/net/" + interface_name + "/device");
  // Up from the network function's device (a USB interface, itself on the
  // USB bus) to the root of the tree, never out of it, whatever the links
  // say.
  while (directory.size() > top.size() && directory.compare(0, top.size(), top) == 0 &&
         directory[top.size()] == '/') {
    if (BusOf(directory) == "usb") return true;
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
