// Builds a capture device's description from what the kernel knows of the
// network interface behind it. libpcap describes Ethernet interfaces on Linux
// with nothing (or a generic text), so without this no adapter would ever be
// recognised by its description.
#pragma once

#include <string>

// The text holds, each only when it exists and separated by single blanks:
// the interface name; its alias in parentheses (`ip link set DEV alias TEXT`,
// read from class/net/DEV/ifalias); the manufacturer and product strings of
// the USB device behind it; "Remote NDIS based Internet Sharing Device" when
// its driver is rndis_host; and, after " - ", whatever description the
// capture library gave the device itself, so that nothing the library knew is
// lost. `sysfs_root` is normally "/sys"; the tests hand in a small tree.
std::string DescribeInterface(const std::string& sysfs_root,
                              const std::string& interface_name,
                              const char* library_description);

// Describes the devices of one listing as DescribeInterface does, resolving
// the sysfs root once for all of them rather than once per device.
class InterfaceDescriber {
 public:
  explicit InterfaceDescriber(const std::string& sysfs_root);
  ~InterfaceDescriber();
  InterfaceDescriber(const InterfaceDescriber&) = delete;
  InterfaceDescriber& operator=(const InterfaceDescriber&) = delete;

  // `is_interface`, when given, tells whether the kernel has a network
  // interface of that name (libpcap's pseudo-devices have none).
  std::string Describe(const std::string& interface_name, const char* library_description,
                       bool* is_interface = nullptr) const;

 private:
  std::string root_;
  // devices/virtual/net, where every link without a device behind it (veth,
  // bridges, tunnels: most of a crowded host's links) has its directory;
  // -1 when the tree has none.
  int virtual_net_;
  // Where the walk up from a device must stop; empty when the root does not
  // resolve, and then no device is walked.
  std::string resolved_root_;
};
