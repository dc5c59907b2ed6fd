// Which link is the adapter after its own link left: the rule on a system in
// memory, one table of the links that could stand in for it.
#include "platform/linux/adapter_links.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "testing/case_label.h"
#include "testing/linux/fake_parts.h"

namespace {

using case_label::operator<<;

LinkAddress Address(std::vector<uint8_t> bytes) {
  LinkAddress address;
  address.assign(bytes.data(), bytes.size());
  return address;
}

const std::vector<uint8_t> kBurntIn = {0x02, 0x00, 0x00, 0x05, 0x00, 0xab};
const std::vector<uint8_t> kOtherBurntIn = {0x02, 0x00, 0x00, 0x05, 0x00, 0xcd};

UsbDevice AdapterDevice() {
  UsbDevice device;
  device.vendor_id = "0525";
  device.product_id = "a4a2";
  device.serial = "0123456789";
  device.manufacturer = "Acme Networks";
  device.product = "T1S bridge";
  return device;
}

// A link as the kernel lists it; `usb`, `device` and `adapter` are what
// sysfs shows of it (an adapter: driven by rndis_host).
struct SystemLink {
  LinkFacts facts;
  bool usb = true;
  bool adapter = true;
  UsbDevice device = AdapterDevice();

  UsbDevice Usb() const {
    UsbDevice seen = device;
    seen.on_usb = usb;
    return seen;
  }
};

SystemLink UsbLink(uint32_t index, const char* name, const std::vector<uint8_t>& permanent) {
  SystemLink link;
  link.facts.index = index;
  link.facts.name = name;
  link.facts.permanent_address = Address(permanent);
  link.facts.has_parent_device = true;
  link.facts.parent_bus = "usb";
  link.facts.parent_reported = true;
  return link;
}

// The rule on a kernel and a sysfs in memory, with what the listing
// recorded of each link it listed.
class FakeSystem {
 public:
  // The links there are now, as the kernel lists them and sysfs shows them.
  void Now(const std::vector<SystemLink>& links_now) {
    kernel.links.clear();
    sysfs.devices.clear();
    for (const SystemLink& link : links_now) {
      kernel.links.push_back(link.facts);
      DeviceBehind behind;
      behind.usb = link.Usb();
      behind.rndis_driver = link.adapter;
      sysfs.devices[link.facts.name] = behind;
    }
  }
  void Listed(uint32_t index, const SystemLink& link) {
    listed[index] = ListedLink{link.facts, link.Usb()};
  }
  uint32_t LinkOf(uint32_t index) {
    const auto found = listed.find(index);
    return links.LinkOf(index, found == listed.end() ? nullptr : &found->second);
  }

  FakeKernel kernel;
  FakeSysfs sysfs;
  std::map<uint32_t, ListedLink> listed;
  AdapterLinks links{&kernel, &sysfs};
};

constexpr uint32_t kListed = 7;

TEST(AdapterLinksTest, ALinkThatDidNotLeaveIsTheAdapterWithoutAListing) {
  FakeSystem system;
  system.Listed(kListed, UsbLink(kListed, "usb0", kBurntIn));
  EXPECT_EQ(system.LinkOf(kListed), kListed);
  EXPECT_TRUE(system.links.StillLinkOf(kListed, kListed));
  EXPECT_EQ(system.kernel.catch_ups(), 2);
  EXPECT_EQ(system.kernel.dumps(), 0);
}

TEST(AdapterLinksTest, AnotherLinksDepartureChangesNothing) {
  FakeSystem system;
  system.Listed(kListed, UsbLink(kListed, "usb0", kBurntIn));
  system.kernel.departing = {9};
  EXPECT_EQ(system.LinkOf(kListed), kListed);
}

TEST(AdapterLinksTest, ALinkThatLeftDuringTheOpenIsNoLongerTheAdapter) {
  FakeSystem system;
  ASSERT_EQ(system.LinkOf(kListed), kListed);
  system.kernel.departing = {kListed};
  EXPECT_FALSE(system.links.StillLinkOf(kListed, kListed));
  EXPECT_FALSE(system.links.StillLinkOf(kListed, 30));
}

struct ReplugCase {
  const char* label;
  SystemLink listed;
  std::vector<SystemLink> links_now;
  uint32_t found;    // 0: the adapter is not back
  AdapterMiss miss;  // why, when it is not
};

class AdapterLinksReplugTest : public testing::TestWithParam<ReplugCase> {};

// The adapter's link was deleted; the links now are the table's.
TEST_P(AdapterLinksReplugTest, FindsOnlyTheSameUsbAdapterPluggedBack) {
  FakeSystem system;
  system.Listed(kListed, GetParam().listed);
  system.kernel.departing = {kListed};
  system.Now(GetParam().links_now);
  EXPECT_EQ(system.LinkOf(kListed), GetParam().found);
  EXPECT_EQ(system.links.Miss(kListed), GetParam().miss);
  EXPECT_EQ(system.links.StillLinkOf(kListed, GetParam().found), GetParam().found != 0);
}

SystemLink Without(SystemLink link, const std::function<void(SystemLink*)>& change) {
  change(&link);
  return link;
}

const SystemLink kListedUsb = UsbLink(kListed, "usb0", kBurntIn);
const SystemLink kBack = UsbLink(30, "usb0", kBurntIn);
// Another maker's device that took the adapter's address, in another port.
const SystemLink kImpostor = Without(UsbLink(31, "usb1", kBurntIn), [](SystemLink* l) {
  l->device.vendor_id = "1d50";
  l->device.product_id = "6666";
  l->device.serial = "";
  l->device.manufacturer = "Evil Corp";
  l->device.product = "Impostor";
});

constexpr AdapterMiss kFound = AdapterMiss::kNone;

INSTANTIATE_TEST_SUITE_P(
    Candidates, AdapterLinksReplugTest,
    testing::Values(
        ReplugCase{"same_address_usb_still_an_adapter", kListedUsb, {kBack}, 30, kFound},
        ReplugCase{"back_under_another_name",
                   kListedUsb,
                   {UsbLink(31, "enx020000050ab", kBurntIn)},
                   31,
                   kFound},
        ReplugCase{"among_other_links",
                   kListedUsb,
                   {UsbLink(29, "usb1", kOtherBurntIn), kBack, UsbLink(32, "eth0", {})},
                   30,
                   kFound},
        ReplugCase{"not_back", kListedUsb, {}, 0, AdapterMiss::kNotPluggedIn},
        // Another device in the same port, under the same name.
        ReplugCase{"other_address_same_name",
                   kListedUsb,
                   {UsbLink(30, "usb0", kOtherBurntIn)},
                   0,
                   AdapterMiss::kNotPluggedIn},
        // A link that holds the old index and name, with the address set to
        // the adapter's (a veth: no device behind it).
        ReplugCase{"no_device_behind_it",
                   kListedUsb,
                   {Without(UsbLink(kListed, "usb0", kBurntIn),
                            [](SystemLink* l) {
                              l->facts.has_parent_device = false;
                              l->facts.parent_bus.clear();
                              l->usb = false;
                            })},
                   0,
                   AdapterMiss::kDifferentDevice},
        ReplugCase{"device_not_on_usb",
                   kListedUsb,
                   {Without(kBack,
                            [](SystemLink* l) {
                              l->facts.parent_bus = "pci";
                              l->usb = false;
                            })},
                   0,
                   AdapterMiss::kDifferentDevice},
        ReplugCase{"no_longer_described_as_an_adapter",
                   kListedUsb,
                   {Without(kBack, [](SystemLink* l) { l->adapter = false; })},
                   0,
                   AdapterMiss::kDifferentDevice},
        ReplugCase{"no_permanent_address_now",
                   kListedUsb,
                   {Without(kBack, [](SystemLink* l) { l->facts.permanent_address = {}; })},
                   0,
                   AdapterMiss::kNotPluggedIn},
        // The address alone is easily borrowed: the device behind it must be
        // the one listed, in its ids, serial number and strings.
        ReplugCase{"another_makers_device_with_its_address",
                   kListedUsb,
                   {kImpostor},
                   0,
                   AdapterMiss::kDifferentDevice},
        ReplugCase{"same_maker_other_serial",
                   kListedUsb,
                   {Without(kBack, [](SystemLink* l) { l->device.serial = "0123456788"; })},
                   0,
                   AdapterMiss::kDifferentDevice},
        ReplugCase{"same_strings_other_product_id",
                   kListedUsb,
                   {Without(kBack, [](SystemLink* l) { l->device.product_id = "a4a1"; })},
                   0,
                   AdapterMiss::kDifferentDevice},
        ReplugCase{"listed_without_a_serial_back_without_one",
                   Without(kListedUsb, [](SystemLink* l) { l->device.serial.clear(); }),
                   {Without(kBack, [](SystemLink* l) { l->device.serial.clear(); })},
                   30,
                   kFound},
        ReplugCase{"listed_without_a_permanent_address",
                   Without(kListedUsb, [](SystemLink* l) { l->facts.permanent_address = {}; }),
                   {kBack},
                   0,
                   AdapterMiss::kNoPermanentAddress},
        ReplugCase{"listed_with_an_all_zero_permanent_address",
                   Without(kListedUsb,
                           [](SystemLink* l) {
                             l->facts.permanent_address = Address({0, 0, 0, 0, 0, 0});
                           }),
                   {Without(kBack,
                            [](SystemLink* l) {
                              l->facts.permanent_address = Address({0, 0, 0, 0, 0, 0});
                            })},
                   0,
                   AdapterMiss::kNoPermanentAddress},
        ReplugCase{"listed_without_a_device",
                   Without(kListedUsb,
                           [](SystemLink* l) {
                             l->facts.has_parent_device = false;
                             l->facts.parent_bus.clear();
                           }),
                   {kBack},
                   0,
                   AdapterMiss::kLeftWithoutDevice},
        // A veth on a kernel that names no parents: sysfs found no device
        // behind it at listing.
        ReplugCase{"listed_virtual_link_kernel_silent",
                   Without(kListedUsb,
                           [](SystemLink* l) {
                             l->facts.has_parent_device = false;
                             l->facts.parent_bus.clear();
                             l->facts.parent_reported = false;
                             l->facts.permanent_address = {};
                             l->usb = false;
                             l->device = UsbDevice{};
                           }),
                   {kBack},
                   0,
                   AdapterMiss::kLeftWithoutDevice},
        // Kernels before 5.16 name no link's parents: the permanent address
        // and the candidate's USB device tell.
        ReplugCase{"kernel_that_names_no_parents",
                   Without(kListedUsb,
                           [](SystemLink* l) {
                             l->facts.has_parent_device = false;
                             l->facts.parent_bus.clear();
                             l->facts.parent_reported = false;
                           }),
                   {Without(kBack,
                            [](SystemLink* l) {
                              l->facts.has_parent_device = false;
                              l->facts.parent_bus.clear();
                              l->facts.parent_reported = false;
                            })},
                   30,
                   kFound},
        // Two devices claim one burnt-in address: neither is taken.
        ReplugCase{"two_with_the_address",
                   kListedUsb,
                   {kBack, UsbLink(31, "usb1", kBurntIn)},
                   0,
                   AdapterMiss::kSeveralWithAddress},
        ReplugCase{"the_adapter_and_an_impostor",
                   kListedUsb,
                   {kImpostor, kBack},
                   0,
                   AdapterMiss::kSeveralWithAddress},
        ReplugCase{"two_impostors",
                   kListedUsb,
                   {kImpostor, Without(kImpostor, [](SystemLink* l) { l->facts.index = 33; })},
                   0,
                   AdapterMiss::kDifferentDevice}),
    [](const testing::TestParamInfo<ReplugCase>& param_info) {
      return std::string(param_info.param.label);
    });

// Between the open and the send the link in use is asked about, and no
// other: a replugged adapter found then would not be the handle's link.
TEST(AdapterLinksTest, TheLinkInUseIsNeverLookedForAgain) {
  FakeSystem system;
  system.Listed(kListed, kListedUsb);
  ASSERT_EQ(system.links.LinkInUse(kListed), kListed);
  system.kernel.departing = {kListed};
  system.Now({kBack});
  EXPECT_EQ(system.links.LinkInUse(kListed), 0u);
  EXPECT_EQ(system.kernel.dumps(), 0);
}

TEST(AdapterLinksTest, ALinkNeverListedIsNotFoundAgain) {
  FakeSystem system;
  system.kernel.departing = {kListed};
  system.Now({kBack});
  EXPECT_EQ(system.LinkOf(kListed), 0u);
  EXPECT_EQ(system.kernel.dumps(), 0);
}

TEST(AdapterLinksTest, AnUnreadableListingFindsNothing) {
  FakeSystem system;
  system.Listed(kListed, kListedUsb);
  system.kernel.departing = {kListed};
  system.Now({kBack});
  system.kernel.dump_fails = true;
  EXPECT_EQ(system.LinkOf(kListed), 0u);
}

// Once found, the replugged link is the adapter: later Saves go to it
// without a listing, and when it leaves in turn, the adapter is looked for
// again.
TEST(AdapterLinksTest, TheLinkFoundAgainIsTheAdapterUntilItLeavesInTurn) {
  FakeSystem system;
  system.Listed(kListed, kListedUsb);
  system.kernel.departing = {kListed};
  system.Now({kBack});
  ASSERT_EQ(system.LinkOf(kListed), 30u);
  EXPECT_EQ(system.LinkOf(kListed), 30u);
  EXPECT_EQ(system.links.LinkInUse(kListed), 30u);
  EXPECT_EQ(system.kernel.dumps(), 1);
  EXPECT_FALSE(system.links.StillLinkOf(kListed, kListed));

  system.kernel.departing = {30};
  system.Now({UsbLink(33, "usb0", kBurntIn)});
  EXPECT_EQ(system.LinkOf(kListed), 33u);
  system.kernel.departing = {33};
  system.Now({});
  EXPECT_EQ(system.LinkOf(kListed), 0u);
}

// Lost announcements: no listed link is vouched for until a fresh look
// shows it still the one listed, under its own index: a USB adapter and a
// link with no device behind it alike.
TEST(AdapterLinksTest, LostAnnouncementsKeepWhatAFreshLookVouchesFor) {
  FakeSystem system;
  system.Listed(kListed, kListedUsb);
  SystemLink veth = UsbLink(8, "VardolinPelorn1", {});
  veth.facts.has_parent_device = false;
  veth.usb = false;
  system.Listed(8, veth);
  system.Now({kListedUsb, veth});
  system.kernel.missed = true;
  EXPECT_EQ(system.LinkOf(kListed), kListed);
  EXPECT_EQ(system.links.Miss(kListed), AdapterMiss::kNone);
  EXPECT_EQ(system.LinkOf(8), 8u);
  EXPECT_EQ(system.links.Miss(8), AdapterMiss::kNone);
}

struct LossCase {
  const char* label;
  SystemLink listed;
  std::vector<SystemLink> links_now;
  uint32_t found;
  AdapterMiss miss;
};

class AdapterLinksLossTest : public testing::TestWithParam<LossCase> {};

// Announcements were lost, and no departure of the adapter's link was
// heard: the link under the listed index is the adapter still when a fresh
// look finds it as listed (its permanent address, or with none its address,
// and the same USB device behind it); a stranger there is not, and the loss
// is the reason unless the replug rule finds the adapter elsewhere.
TEST_P(AdapterLinksLossTest, TellsTheLossApartFromADeparture) {
  FakeSystem system;
  system.Listed(kListed, GetParam().listed);
  system.Now(GetParam().links_now);
  system.kernel.missed = true;
  EXPECT_EQ(system.LinkOf(kListed), GetParam().found);
  EXPECT_EQ(system.links.Miss(kListed), GetParam().miss);
}

const SystemLink kVeth = Without(UsbLink(kListed, "VardolinPelorn1", {}), [](SystemLink* l) {
  l->facts.has_parent_device = false;
  l->facts.parent_bus.clear();
  l->usb = false;
  l->device = UsbDevice{};
});
const SystemLink kRandomAddress =
    Without(kListedUsb, [](SystemLink* l) { l->facts.permanent_address = {}; });

INSTANTIATE_TEST_SUITE_P(
    Losses, AdapterLinksLossTest,
    testing::Values(
        LossCase{"usb_adapter_still_there", kListedUsb, {kListedUsb}, kListed, kFound},
        LossCase{"usb_adapter_really_gone", kListedUsb, {}, 0, AdapterMiss::kNotPluggedIn},
        LossCase{"veth_still_there", kVeth, {kVeth}, kListed, kFound},
        LossCase{"usb_without_permanent_address_still_there",
                 kRandomAddress,
                 {kRandomAddress},
                 kListed,
                 kFound},
        LossCase{"veth_index_taken_by_a_stranger",
                 kVeth,
                 {Without(kVeth,
                          [](SystemLink* l) {
                            l->facts.address.assign(kOtherBurntIn.data(), kOtherBurntIn.size());
                            l->facts.name = "stranger0";
                          })},
                 0,
                 AdapterMiss::kAnnouncementsLost},
        LossCase{"usb_without_permanent_address_on_another_device",
                 kRandomAddress,
                 {Without(kRandomAddress, [](SystemLink* l) { l->device.serial = "other"; })},
                 0,
                 AdapterMiss::kAnnouncementsLost}),
    [](const testing::TestParamInfo<LossCase>& param_info) {
      return std::string(param_info.param.label);
    });

// A departure heard is told apart from one that may have gone unheard.
TEST(AdapterLinksTest, ADepartureHeardAfterALossIsADeparture) {
  FakeSystem system;
  system.Listed(kListed, kVeth);
  system.kernel.missed = true;
  system.kernel.departing = {kListed};
  EXPECT_EQ(system.LinkOf(kListed), 0u);
  EXPECT_EQ(system.links.Miss(kListed), AdapterMiss::kLeftWithoutDevice);
}

TEST(AdapterLinksTest, AnUnreadableListingIsTheReason) {
  FakeSystem system;
  system.Listed(kListed, kListedUsb);
  system.kernel.departing = {kListed};
  system.kernel.dump_fails = true;
  EXPECT_EQ(system.LinkOf(kListed), 0u);
  EXPECT_EQ(system.links.Miss(kListed), AdapterMiss::kLinksUnreadable);
}

TEST(AdapterLinksTest, ALinkNeverListedIsTheReason) {
  FakeSystem system;
  system.kernel.departing = {kListed};
  EXPECT_EQ(system.LinkOf(kListed), 0u);
  EXPECT_EQ(system.links.Miss(kListed), AdapterMiss::kNotListed);
}

// The reason is the last search's: once the adapter is back, none stands.
TEST(AdapterLinksTest, TheReasonGoesOnceTheAdapterIsBack) {
  FakeSystem system;
  system.Listed(kListed, kListedUsb);
  EXPECT_EQ(system.links.Miss(kListed), AdapterMiss::kNone);
  system.kernel.departing = {kListed};
  EXPECT_EQ(system.LinkOf(kListed), 0u);
  EXPECT_EQ(system.links.Miss(kListed), AdapterMiss::kNotPluggedIn);
  system.Now({kBack});
  EXPECT_EQ(system.LinkOf(kListed), 30u);
  EXPECT_EQ(system.links.Miss(kListed), AdapterMiss::kNone);
}

// Each link that carries the address is looked at once, and no other.
TEST(AdapterLinksTest, LooksOnlyAtLinksWithTheAddress) {
  FakeSystem system;
  system.Listed(kListed, kListedUsb);
  system.kernel.departing = {kListed};
  system.Now({UsbLink(29, "usb1", kOtherBurntIn), kBack, UsbLink(32, "eth0", {})});
  EXPECT_EQ(system.LinkOf(kListed), 30u);
  EXPECT_EQ(system.sysfs.looks, 1);
}

}  // namespace
