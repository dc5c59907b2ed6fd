// What stands behind a link, as sysfs tells it: a small tree shaped like the
// kernel's, with the bus links (subsystem) that name each device's bus.
#include "platform/linux/native_adapter_links.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/case_label.h"
#include "testing/linux/sysfs_fixture.h"

namespace {

using case_label::operator<<;

struct UsbCase {
  const char* label;
  const char* interface_name;
  bool on_usb;
  bool counts_as_adapter = false;
};

class LookBehindTest : public testing::TestWithParam<UsbCase> {
 protected:
  void SetUp() override {
    tree_.UsbInterface("usb0", "1", "Maker", "Product", "cdc_ether");
    // The kernel links every device to its bus; a USB interface is on the
    // USB bus as its device is.
    const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    tree_.Link(device + "/subsystem", "../../../../../bus/usb");
    tree_.Link(device + "/1-2:1.0/subsystem", "../../../../../../bus/usb");
    tree_.Link("devices/pci0000:00/0000:00:14.0/subsystem", "../../../bus/pci");
    tree_.Folder("bus/usb");
    tree_.Folder("bus/pci");
    // A PCI network card, its device on the PCI bus.
    const std::string card = "devices/pci0000:00/0000:00:1f.6";
    tree_.Link(card + "/subsystem", "../../../bus/pci");
    tree_.Folder(card + "/net/eth0");
    tree_.Link(card + "/net/eth0/device", "../../../0000:00:1f.6");
    tree_.Link("class/net/eth0", "../../" + card + "/net/eth0");
    tree_.VirtualInterface("veth0");
    // A device link that leads out of the tree, to the file system root.
    tree_.Folder("devices/virtual/net/stray0");
    tree_.Link("devices/virtual/net/stray0/device", "/");
    tree_.Link("class/net/stray0", "../../devices/virtual/net/stray0");
    // An adapter: a USB device driven by rndis_host, and a virtual one
    // named as the tests name theirs.
    tree_.UsbInterface("usb1", "2", "Acme Networks", "T1S bridge", "rndis_host");
    tree_.UsbIdentity("2", "a4a2", "");
    tree_.VirtualInterface("VardolinPelorn1");
  }
  SysfsFixture tree_;
};

// The kernel's dump does not say (before Linux 5.16): sysfs alone tells.
TEST_P(LookBehindTest, FollowsTheDeviceToItsBus) {
  LinkFacts link;
  link.name = GetParam().interface_name;
  const LinkDevice device = LookBehind(tree_.root().string(), link);
  EXPECT_EQ(device.usb.on_usb, GetParam().on_usb);
  EXPECT_EQ(device.counts_as_adapter, GetParam().counts_as_adapter);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LookBehindTest,
    testing::Values(UsbCase{"usb_network_function", "usb0", true},
                    UsbCase{"pci_card", "eth0", false}, UsbCase{"virtual_link", "veth0", false},
                    UsbCase{"device_link_to_the_file_system_root", "stray0", false},
                    UsbCase{"no_such_interface", "usb9", false},
                    UsbCase{"name_that_climbs", "../class/net/usb0", false},
                    UsbCase{"empty_name", "", false}, UsbCase{"rndis_adapter", "usb1", true, true},
                    UsbCase{"virtual_adapter", "VardolinPelorn1", false, true}),
    [](const testing::TestParamInfo<UsbCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
