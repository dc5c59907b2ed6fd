// Test support: a small sysfs tree in a temporary folder, shaped like the
// kernel's (class/net/DEV linking into devices/..., device and driver links),
// built at test time because a source tree cannot hold the symbolic links.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class SysfsFixture {
 public:
  SysfsFixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "oxapelorn-sysfs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~SysfsFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  SysfsFixture(const SysfsFixture&) = delete;
  SysfsFixture& operator=(const SysfsFixture&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A file with `text` at `relative` (folders made as needed).
  void File(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = root_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  void Folder(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
  }

  // A symbolic link at `relative` whose target is `target`, as written.
  void Link(const std::string& relative, const std::string& target) const {
    const std::filesystem::path link = root_ / relative;
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
  }

  // A network interface of a virtual device: class/net/NAME links to
  // devices/virtual/net/NAME, which has no `device` link.
  void VirtualInterface(const std::string& name) const {
    Folder("devices/virtual/net/" + name);
    Link("class/net/" + name, "../../devices/virtual/net/" + name);
  }

  // A network interface bound to interface 1.0 of USB device 1-2 on bus
  // `bus` (the bus's root hub has strings of its own, as in the kernel).
  // Empty `manufacturer` / `product` leave that file out.
  void UsbInterface(const std::string& name, const std::string& bus,
                    const std::string& manufacturer, const std::string& product,
                    const std::string& driver) const {
    const std::string hub = "devices/pci0000:00/0000:00:14.0/usb" + bus;
    const std::string device = hub + "/" + bus + "-2";
    const std::string interface = device + "/" + bus + "-2:1.0";
    File(hub + "/idVendor", "1d6b\n");
    File(hub + "/manufacturer", "Linux 6.1.0 xhci-hcd\n");
    File(hub + "/product", "xHCI Host Controller\n");
    File(device + "/idVendor", "0525\n");
    if (!manufacturer.empty()) File(device + "/manufacturer", manufacturer + "\n");
    if (!product.empty()) File(device + "/product", product + "\n");
    File(interface + "/bInterfaceClass", "e0\n");
    Folder(interface + "/net/" + name);
    Link(interface + "/net/" + name + "/device", "../../../" + bus + "-2:1.0");
    if (!driver.empty()) {
      Folder("bus/usb/drivers/" + driver);
      Link(interface + "/driver", "../../../../../../bus/usb/drivers/" + driver);
    }
    Link("class/net/" + name, "../../" + interface + "/net/" + name);
  }

  // The USB device 1-2 on bus `bus`, made by UsbInterface, as the kernel
  // shows it besides: on the USB bus (its subsystem link, and its
  // interface's), with a product id and, when not empty, a serial number.
  void UsbIdentity(const std::string& bus, const std::string& product_id,
                   const std::string& serial) const {
    const std::string device = "devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + bus + "-2";
    Folder("bus/usb");
    Link(device + "/subsystem", "../../../../../bus/usb");
    Link(device + "/" + bus + "-2:1.0/subsystem", "../../../../../../bus/usb");
    File(device + "/idProduct", product_id + "\n");
    if (!serial.empty()) File(device + "/serial", serial + "\n");
  }

 private:
  std::filesystem::path root_;
};

// From now on the process opens no more files (EMFILE), as under a ulimit -n
// that its open files already fill. For a death test's child, which ends
// with the test.
//
// UndefinedBehaviorSanitizer checks the object of a virtual call the first
// time it meets the object's class, by probing the memory through a pipe;
// with no file left to open it takes a sound object for a bad one. A test
// that makes virtual calls after this makes one of each kind first.
inline void OpenNoMoreFiles() {
  const int lowest_free = dup(0);
  if (lowest_free >= 0) close(lowest_free);
  const rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
  setrlimit(RLIMIT_NOFILE, &limit);
}
