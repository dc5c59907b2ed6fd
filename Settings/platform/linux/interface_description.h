// Builds a capture device's description from what the kernel knows of the
// network link behind it. libpcap describes Ethernet interfaces on Linux
// with nothing (or a generic text), so without this no adapter would ever be
// recognised by its description.
#pragma once

#include <string>

#include "platform/linux/link_query.h"

// The USB device behind a link, as sysfs shows it at one look: what a
// replugged adapter must show again to be taken for the one listed, since
// its hardware address alone is easily borrowed.
struct UsbDevice {
  // A device on the USB bus stands behind the link; the texts below are
  // read all the same from the device the walk stopped at.
  bool on_usb = false;
  std::string vendor_id;   // idVendor, four hexadecimal digits
  std::string product_id;  // idProduct
  std::string serial;      // empty when the device reports none
  std::string manufacturer;
  std::string product;
};

// Every field alike, a missing serial or string included.
bool SameUsbDevice(const UsbDevice& a, const UsbDevice& b);

// Describes the links of one listing, resolving the sysfs root once for all
// of them rather than once per link. `sysfs_root` is normally "/sys"; the
// tests hand in a small tree.
//
// The text holds, each only when it exists and separated by single blanks:
// the link's name; its alias in parentheses (`ip link set DEV alias TEXT`),
// both as the kernel's dump gave them; the manufacturer and product strings
// of the USB device behind it; and "Remote NDIS based Internet Sharing
// Device" when its driver is rndis_host. sysfs is read only for a link with
// a device behind it: where the kernel does not say (before Linux 5.16),
// one look at class/net/NAME/device tells. The same walk tells the USB
// device behind the link, when `usb` is given.
class InterfaceDescriber {
 public:
  explicit InterfaceDescriber(const std::string& sysfs_root);
  InterfaceDescriber(const InterfaceDescriber&) = delete;
  InterfaceDescriber& operator=(const InterfaceDescriber&) = delete;

  std::string Describe(const LinkFacts& link, UsbDevice* usb = nullptr) const;

 private:
  std::string root_;
  // Where the walk up from a device must stop: resolved at the first link
  // with a device behind it, since most links (veth, bridges, tunnels) have
  // none. Empty when the root does not resolve, and then no device is walked.
  mutable bool resolved_ = false;
  mutable std::string resolved_root_;
};
