// What stands behind a link, as sysfs tells it, and the description the
// listing builds from it: a small tree shaped like the kernel's, with the
// device, driver and bus links (subsystem) that name each device's driver and
// bus.
#include "platform/linux/sysfs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "adapter/adapter_rule.h"
#include "testing/case_label.h"
#include "testing/linux/sysfs_fixture.h"

namespace {

using case_label::operator<<;

// What the kernel's dump says of the device behind a link.
enum class Parent { kNone, kPresent, kUnreported };

LinkFacts Link(const char* name, const char* alias, Parent parent) {
  LinkFacts link;
  link.name = name;
  link.alias = alias;
  link.parent_reported = parent != Parent::kUnreported;
  link.has_parent_device = parent == Parent::kPresent;
  if (parent == Parent::kPresent) link.parent_bus = "usb";
  return link;
}

struct DescriptionCase {
  const char* label;
  const char* interface_name;
  const char* alias;  // as the dump gave it
  Parent parent;
  const char* expected;
};

// One tree holds every kind of interface the cases ask about. The ifalias
// files hold other texts than the dump: the alias shown must be the dump's.
class InterfaceDescriptionTest : public testing::TestWithParam<DescriptionCase> {
 protected:
  void SetUp() override {
    tree_.VirtualInterface("veth0");
    tree_.VirtualInterface("lo");
    tree_.VirtualInterface("VardolinPelorn1");
    tree_.File("devices/virtual/net/VardolinPelorn1/ifalias", "stale text from sysfs\n");
    tree_.UsbInterface("usb0", "1", "Maker", "Product", "rndis_host");
    tree_.UsbInterface("usb1", "2", "", "T1S Stick", "cdc_ether");
    tree_.File("devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/net/usb1/ifalias", "other\n");
    tree_.UsbInterface("usb2", "3", "", "", "cdc_ether");
    tree_.UsbInterface("usb3", "4", "Maker", "Product", "");
    // A driver link without a USB device behind it.
    tree_.Folder("devices/platform/rndis.0/net/rn0");
    tree_.Link("devices/platform/rndis.0/net/rn0/device", "../../../rndis.0");
    tree_.Link("devices/platform/rndis.0/driver", "../../../bus/platform/drivers/rndis_host");
    tree_.Link("class/net/rn0", "../../devices/platform/rndis.0/net/rn0");
    // A device link that leads nowhere.
    tree_.Folder("devices/virtual/net/gone0");
    tree_.Link("devices/virtual/net/gone0/device", "../../../nothing/here");
    tree_.Link("class/net/gone0", "../../devices/virtual/net/gone0");
  }

  SysfsFixture tree_;
};

TEST_P(InterfaceDescriptionTest, NamesWhatTheKernelKnows) {
  const DescriptionCase& c = GetParam();
  SysfsTree tree(tree_.root().string());
  const LinkFacts link = Link(c.interface_name, c.alias, c.parent);
  const DeviceBehind behind = tree.Look(link);
  EXPECT_EQ(DescribeLink(link, behind), c.expected);
  // Files that are not there are no shortage.
  EXPECT_FALSE(behind.ran_short);
}

// Under a ulimit -n that the open files fill, the USB device's strings and
// driver cannot be read; the describer says so rather than let the adapter
// pass for a link without them. A link without a device needs no file.
TEST_F(InterfaceDescriptionTest, SaysWhenItCouldNotOpenTheFilesItNeeded) {
  SysfsTree tree(tree_.root().string());
  // The sanitizers' check of a virtual call's dynamic type opens a pipe the
  // first time it meets the call's types: met here, while files can still
  // be opened, it needs none below.
  EXPECT_FALSE(tree.Look(Link("veth0", "", Parent::kNone)).ran_short);
  EXPECT_EXIT(
      {
        OpenNoMoreFiles();
        const LinkFacts veth = Link("veth0", "", Parent::kNone);
        const DeviceBehind veth_behind = tree.Look(veth);
        const bool veth_whole =
            DescribeLink(veth, veth_behind) == "veth0" && !veth_behind.ran_short;
        const bool usb_short = tree.Look(Link("usb0", "", Parent::kPresent)).ran_short;
        std::_Exit(veth_whole && usb_short ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, InterfaceDescriptionTest,
    testing::Values(
        DescriptionCase{"plain_veth", "veth0", "", Parent::kNone, "veth0"},
        DescriptionCase{"alias", "VardolinPelorn1", "VardolinPelorn demo", Parent::kNone,
                        "VardolinPelorn1 (VardolinPelorn demo)"},
        DescriptionCase{"no_alias_in_the_dump_none_read_from_sysfs", "VardolinPelorn1", "",
                        Parent::kUnreported, "VardolinPelorn1"},
        DescriptionCase{"blank_alias_left_out", "veth0", "  \t", Parent::kNone, "veth0"},
        DescriptionCase{"alias_trimmed", "veth0", "  lab bench \n", Parent::kNone,
                        "veth0 (lab bench)"},
        DescriptionCase{"alias_whole_past_a_line_break", "veth0", "lab\nbench", Parent::kNone,
                        "veth0 (lab\nbench)"},
        DescriptionCase{"usb_rndis", "usb0", "", Parent::kPresent,
                        "usb0 Maker Product Remote NDIS based Internet Sharing Device"},
        DescriptionCase{"usb_rndis_on_a_kernel_that_does_not_say", "usb0", "", Parent::kUnreported,
                        "usb0 Maker Product Remote NDIS based Internet Sharing Device"},
        DescriptionCase{"usb_product_only_with_alias", "usb1", "lab", Parent::kPresent,
                        "usb1 (lab) T1S Stick"},
        DescriptionCase{"usb_without_strings_not_the_hubs", "usb2", "", Parent::kPresent, "usb2"},
        DescriptionCase{"usb_without_driver", "usb3", "", Parent::kPresent, "usb3 Maker Product"},
        // The kernel's word is taken: sysfs is not read for a link it says
        // has no device.
        DescriptionCase{"no_device_by_the_kernels_word", "usb0", "", Parent::kNone, "usb0"},
        DescriptionCase{"rndis_driver_without_usb", "rn0", "", Parent::kPresent,
                        "rn0 Remote NDIS based Internet Sharing Device"},
        DescriptionCase{"dangling_device_link", "gone0", "", Parent::kUnreported, "gone0"},
        DescriptionCase{"not_in_sysfs", "missing0", "", Parent::kPresent, "missing0"},
        DescriptionCase{"not_in_sysfs_kernel_silent", "missing0", "", Parent::kUnreported,
                        "missing0"},
        DescriptionCase{"name_that_climbs_out", "..", "", Parent::kUnreported, ".."},
        DescriptionCase{"libpcap_pseudo_device_name_is_just_a_link", "any",
                        "USB VardolinPelorn T1S port", Parent::kNone,
                        "any (USB VardolinPelorn T1S port)"}),
    [](const testing::TestParamInfo<DescriptionCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(InterfaceDescriptionWithoutSysfsTest, GivesTheNameAlone) {
  SysfsTree tree("/nonexistent/oxapelorn-sysfs");
  const LinkFacts link = Link("usb0", "", Parent::kPresent);
  EXPECT_EQ(DescribeLink(link, tree.Look(link)), "usb0");
}

// The walk up from the device never leaves the tree it was given, even when
// a link points outside it at a directory with USB strings.
TEST(InterfaceDescriptionWithoutSysfsTest, StaysInsideTheTree) {
  SysfsFixture outside;
  outside.File("usbdev/idVendor", "0525\n");
  outside.File("usbdev/manufacturer", "Outside\n");
  outside.Folder("usbdev/1.0");
  SysfsFixture tree;
  tree.Folder("devices/virtual/net/esc0");
  tree.Link("devices/virtual/net/esc0/device", (outside.root() / "usbdev/1.0").string());
  tree.Link("class/net/esc0", "../../devices/virtual/net/esc0");
  SysfsTree sysfs(tree.root().string());
  const LinkFacts link = Link("esc0", "", Parent::kPresent);
  EXPECT_EQ(DescribeLink(link, sysfs.Look(link)), "esc0");
}

// The USB device behind a link, from the same walk as the description.
struct UsbDeviceCase {
  const char* label;
  const char* interface_name;
  Parent parent;
  UsbDevice expected;
};

UsbDevice Usb(bool on_usb, const char* vendor, const char* product_id, const char* serial,
              const char* manufacturer, const char* product) {
  UsbDevice usb;
  usb.on_usb = on_usb;
  usb.vendor_id = vendor;
  usb.product_id = product_id;
  usb.serial = serial;
  usb.manufacturer = manufacturer;
  usb.product = product;
  return usb;
}

class UsbDeviceBehindDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    tree_.UsbInterface("usb0", "1", "Acme Networks", "T1S bridge", "rndis_host");
    tree_.UsbInterface("usb1", "2", "", "", "cdc_eem");
    tree_.UsbInterface("usb2", "3", "Maker", "Product", "cdc_ether");
    tree_.UsbInterface("usb3", "4", "Maker", "Product", "cdc_ncm");
    tree_.VirtualInterface("veth0");
  }
  SysfsFixture tree_;
};

class UsbDeviceBehindTest : public testing::TestWithParam<UsbDeviceCase> {
 protected:
  void SetUp() override {
    tree_.UsbInterface("usb0", "1", "Acme Networks", "T1S bridge", "rndis_host");
    tree_.UsbIdentity("1", "a4a2", "0123456789");
    tree_.UsbInterface("usb1", "2", "", "", "cdc_eem");
    tree_.UsbIdentity("2", "0102", "");
    // Strings, but no link to the USB bus.
    tree_.UsbInterface("usb2", "3", "Maker", "Product", "cdc_ether");
    tree_.VirtualInterface("veth0");
  }
  SysfsFixture tree_;
};

// The drivers measured to free a sent frame only once the device took it;
// cdc_ncm frees it as it copies it, and a virtual link has no driver there.
TEST_F(UsbDeviceBehindDriverTest, KnowsTheDriversThatFreeAFrameWhenTheDeviceTookIt) {
  SysfsTree tree(tree_.root().string());
  EXPECT_TRUE(tree.Look(Link("usb0", "", Parent::kPresent)).frees_when_taken);
  EXPECT_TRUE(tree.Look(Link("usb1", "", Parent::kPresent)).frees_when_taken);
  EXPECT_TRUE(tree.Look(Link("usb2", "", Parent::kPresent)).frees_when_taken);
  EXPECT_FALSE(tree.Look(Link("usb3", "", Parent::kPresent)).frees_when_taken);
  EXPECT_FALSE(tree.Look(Link("veth0", "", Parent::kNone)).frees_when_taken);
}

TEST_P(UsbDeviceBehindTest, ReadsTheDeviceTheDescriptionNames) {
  const UsbDeviceCase& c = GetParam();
  SysfsTree tree(tree_.root().string());
  const UsbDevice usb = tree.Look(Link(c.interface_name, "", c.parent)).usb;
  EXPECT_EQ(usb.on_usb, c.expected.on_usb);
  EXPECT_EQ(usb.vendor_id, c.expected.vendor_id);
  EXPECT_EQ(usb.product_id, c.expected.product_id);
  EXPECT_EQ(usb.serial, c.expected.serial);
  EXPECT_EQ(usb.manufacturer, c.expected.manufacturer);
  EXPECT_EQ(usb.product, c.expected.product);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsbDeviceBehindTest,
    testing::Values(
        UsbDeviceCase{"all_it_shows", "usb0", Parent::kPresent,
                      Usb(true, "0525", "a4a2", "0123456789", "Acme Networks", "T1S bridge")},
        UsbDeviceCase{"kernel_that_does_not_say", "usb0", Parent::kUnreported,
                      Usb(true, "0525", "a4a2", "0123456789", "Acme Networks", "T1S bridge")},
        // Neither serial nor strings: the hub's are not taken for its.
        UsbDeviceCase{"no_serial_no_strings", "usb1", Parent::kPresent,
                      Usb(true, "0525", "0102", "", "", "")},
        UsbDeviceCase{"not_on_the_usb_bus", "usb2", Parent::kPresent,
                      Usb(false, "0525", "", "", "Maker", "Product")},
        UsbDeviceCase{"virtual_link", "veth0", Parent::kUnreported, UsbDevice{}},
        UsbDeviceCase{"no_device_by_the_kernels_word", "usb0", Parent::kNone, UsbDevice{}},
        UsbDeviceCase{"not_in_sysfs", "missing0", Parent::kPresent, UsbDevice{}}),
    [](const testing::TestParamInfo<UsbDeviceCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct SameDeviceCase {
  const char* label;
  void (*change)(UsbDevice*);
  bool same;
};

class SameUsbDeviceTest : public testing::TestWithParam<SameDeviceCase> {};

// A replugged adapter shows every one of them again; a device that differs
// in any is another.
TEST_P(SameUsbDeviceTest, ComparesEveryField) {
  const UsbDevice listed = Usb(true, "0525", "a4a2", "0123456789", "Acme Networks", "T1S bridge");
  UsbDevice now = listed;
  GetParam().change(&now);
  EXPECT_EQ(SameUsbDevice(listed, now), GetParam().same);
  EXPECT_EQ(SameUsbDevice(now, listed), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SameUsbDeviceTest,
    testing::Values(
        SameDeviceCase{"identical", [](UsbDevice*) {}, true},
        SameDeviceCase{"vendor", [](UsbDevice* u) { u->vendor_id = "1d6b"; }, false},
        SameDeviceCase{"product_id", [](UsbDevice* u) { u->product_id = "a4a1"; }, false},
        SameDeviceCase{"serial", [](UsbDevice* u) { u->serial = "0123456788"; }, false},
        SameDeviceCase{"serial_missing", [](UsbDevice* u) { u->serial.clear(); }, false},
        SameDeviceCase{"manufacturer", [](UsbDevice* u) { u->manufacturer = "Evil Corp"; }, false},
        SameDeviceCase{"product", [](UsbDevice* u) { u->product = "Impostor"; }, false},
        SameDeviceCase{"not_on_usb", [](UsbDevice* u) { u->on_usb = false; }, false}),
    [](const testing::TestParamInfo<SameDeviceCase>& param_info) {
      return std::string(param_info.param.label);
    });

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
// Whether the link is an adapter is told by the rule the adapter was chosen
// by, from the description the listing gives the link.
TEST_P(LookBehindTest, FollowsTheDeviceToItsBus) {
  LinkFacts link;
  link.name = GetParam().interface_name;
  SysfsTree tree(tree_.root().string());
  const DeviceBehind device = tree.Look(link);
  EXPECT_EQ(device.usb.on_usb, GetParam().on_usb);
  EXPECT_EQ(DescribesAnAdapter(DescribeLink(link, device).c_str()), GetParam().counts_as_adapter);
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
