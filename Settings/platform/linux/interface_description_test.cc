/*
 * Lays out small sysfs trees and compares whole description lines with what DescribeInterface
 * makes of them. SetUp builds one tree with virtual, USB, platform and broken links, and each row
 * of the case table asks about one interface in it, so a change to the tree has to be matched in
 * the rows that name that interface. Two tests stand apart from the shared tree: one gives a root
 * that does not exist, the other needs a second tree to escape into.
 */
#include "platform/linux/interface_description.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "platform/linux/sysfs_fixture.h"
#include "testing/case_label.h"

namespace {

using case_label::operator<<;

struct DescriptionCase {
  const char* label;
  const char* interface_name;
  // Comes last in the text, after " - ". Null, empty and blank all add nothing, not even the dash.
  const char* library_description;  // may be null
  const char* expected;
};

// One tree holds every kind of interface the cases ask about.
class InterfaceDescriptionTest : public testing::TestWithParam<DescriptionCase> {
 protected:
  // Runs before every case, so each one starts from an untouched tree.
  void SetUp() override {
    tree_.VirtualInterface("veth0");
    tree_.VirtualInterface("lo");
    tree_.VirtualInterface("VardolinPelorn1");
    tree_.File("devices/virtual/net/VardolinPelorn1/ifalias", "VardolinPelorn demo\n");
    tree_.VirtualInterface("blank1");
    // Blanks alone trim to nothing, and no empty parentheses may be left behind.
    tree_.File("devices/virtual/net/blank1/ifalias", "  \n");
    tree_.VirtualInterface("padded1");
    tree_.File("devices/virtual/net/padded1/ifalias", "  lab bench  \n");
    tree_.VirtualInterface("noalias1");
    tree_.File("devices/virtual/net/noalias1/ifalias", "");
    tree_.UsbInterface("usb0", "1", "Maker", "Product", "rndis_host");
    tree_.UsbInterface("usb1", "2", "", "T1S Stick", "cdc_ether");
    // usb1 was made with "2", hence device 2-2 and its interface 2-2:1.0 in this path; the two
    // must stay in step.
    tree_.File("devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/net/usb1/ifalias", "lab\n");
    // With no strings of its own, the device must still end the walk, or a hub's strings would
    // follow the name.
    tree_.UsbInterface("usb2", "3", "", "", "cdc_ether");
    tree_.UsbInterface("usb3", "4", "Maker", "Product", "");
    // A driver link without a USB device behind it.
    tree_.Folder("devices/platform/rndis.0/net/rn0");
    // Three levels up from rn0 is devices/platform, so this leads back to rndis.0, the directory
    // that holds the driver link.
    tree_.Link("devices/platform/rndis.0/net/rn0/device", "../../../rndis.0");
    tree_.Link("devices/platform/rndis.0/driver", "../../../bus/platform/drivers/rndis_host");
    tree_.Link("class/net/rn0", "../../devices/platform/rndis.0/net/rn0");
    // A device link that leads nowhere.
    tree_.Folder("devices/virtual/net/gone0");
    // The link itself exists, but a check that follows it fails, so the interface counts as having
    // no device.
    tree_.Link("devices/virtual/net/gone0/device", "../../../nothing/here");
    tree_.Link("class/net/gone0", "../../devices/virtual/net/gone0");
  }

  SysfsFixture tree_;
};

TEST_P(InterfaceDescriptionTest, NamesWhatTheKernelKnows) {
  const DescriptionCase& c = GetParam();
  EXPECT_EQ(DescribeInterface(tree_.root().string(), c.interface_name, c.library_description),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, InterfaceDescriptionTest,
    testing::Values(
        DescriptionCase{"plain_veth", "veth0", nullptr, "veth0"},
        DescriptionCase{"alias", "VardolinPelorn1", nullptr,
                        "VardolinPelorn1 (VardolinPelorn demo)"},
        DescriptionCase{"blank_alias_left_out", "blank1", nullptr, "blank1"},
        DescriptionCase{"empty_alias_left_out", "noalias1", nullptr, "noalias1"},
        DescriptionCase{"alias_trimmed", "padded1", nullptr, "padded1 (lab bench)"},
        DescriptionCase{"usb_rndis", "usb0", nullptr,
                        "usb0 Maker Product Remote NDIS based Internet Sharing Device"},
        DescriptionCase{"usb_product_only_with_alias", "usb1", nullptr, "usb1 (lab) T1S Stick"},
        DescriptionCase{"usb_without_strings_not_the_hubs", "usb2", nullptr, "usb2"},
        DescriptionCase{"usb_without_driver", "usb3", nullptr, "usb3 Maker Product"},
        DescriptionCase{"rndis_driver_without_usb", "rn0", nullptr,
                        "rn0 Remote NDIS based Internet Sharing Device"},
        DescriptionCase{"dangling_device_link", "gone0", nullptr, "gone0"},
        DescriptionCase{"not_in_sysfs", "missing0", nullptr, "missing0"},
        DescriptionCase{"pseudo_device_keeps_library_text", "any",
                        "Pseudo-device that captures on all interfaces",
                        "any - Pseudo-device that captures on all interfaces"},
        DescriptionCase{"library_text_after_ours", "usb0", "Some Ethernet",
                        "usb0 Maker Product Remote NDIS based Internet Sharing Device - "
                        "Some Ethernet"},
        DescriptionCase{"empty_library_text_left_out", "lo", "", "lo"},
        DescriptionCase{"blank_library_text_left_out", "lo", " \n", "lo"}),
    [](const testing::TestParamInfo<DescriptionCase>& param_info) {
      // The label becomes part of the test's name, so it must be unique and hold just letters,
      // digits and underscores.
      return std::string(param_info.param.label);
    });

TEST(InterfaceDescriptionWithoutSysfsTest, GivesTheNameAlone) {
  EXPECT_EQ(DescribeInterface("/nonexistent/oxapelorn-sysfs", "usb0", nullptr), "usb0");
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
  // An absolute target outside the tree. The USB files lie one level above 1.0, where a walk
  // without the tree check would find them and add "Outside" to the name.
  tree.Link("devices/virtual/net/esc0/device", (outside.root() / "usbdev/1.0").string());
  tree.Link("class/net/esc0", "../../devices/virtual/net/esc0");
  EXPECT_EQ(DescribeInterface(tree.root().string(), "esc0", nullptr), "esc0");
}

}  // namespace
