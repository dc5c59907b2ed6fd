// The capture library on parts of the test's own: libpcap and the kernel in
// memory, and a small sysfs tree in a temporary folder.
#include "platform/linux/linux_capture_library.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/sysfs.h"
#include "testing/case_label.h"
#include "testing/linux/fake_parts.h"
#include "testing/linux/sysfs_fixture.h"

namespace {

using case_label::operator<<;

TEST(DeviceNameOfIndexTest, WritesTheIndexInBraces) {
  EXPECT_EQ(DeviceNameOfIndex(7), "{7}");
  EXPECT_EQ(DeviceNameOfIndex(1), "{1}");
  EXPECT_EQ(DeviceNameOfIndex(2147483647u), "{2147483647}");
}

struct SourceCase {
  const char* label;
  const char* source;
  uint32_t index;  // 0: names no index
};

class DeviceSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(DeviceSourceTest, TakesTheIndexOutOfTheSource) {
  EXPECT_EQ(IndexOfDeviceName(GetParam().source), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DeviceSourceTest,
    testing::Values(
        SourceCase{"braced_index", "{7}", 7}, SourceCase{"npcap_style", "rpcap://{12}", 12},
        SourceCase{"largest_index", "{2147483647}", 2147483647u},
        SourceCase{"past_the_largest_index", "{2147483648}", 0},
        SourceCase{"far_past_the_largest_index", "{99999999999999999999999}", 0},
        SourceCase{"zero", "{0}", 0}, SourceCase{"leading_zero", "{07}", 0},
        SourceCase{"sign", "{+7}", 0}, SourceCase{"negative", "{-7}", 0},
        SourceCase{"blank_inside", "{ 7}", 0}, SourceCase{"interface_name_in_braces", "{usb0}", 0},
        SourceCase{"digits_then_letters", "{7a}", 0}, SourceCase{"empty_braces", "{}", 0},
        SourceCase{"unclosed", "{7", 0}, SourceCase{"text_after_braces", "{7}x", 0},
        SourceCase{"libpcap_own_name", "any", 0},
        SourceCase{"libpcap_own_name_npcap_style", "rpcap://nflog", 0},
        SourceCase{"interface_name", "usb0", 0}, SourceCase{"closing_brace_only", "7}", 0},
        SourceCase{"empty", "", 0}, SourceCase{"missing", nullptr, 0}),
    [](const testing::TestParamInfo<SourceCase>& param_info) {
      return std::string(param_info.param.label);
    });

// The name the list shows is the one open takes back.
TEST(DeviceNameTest, RoundTrips) {
  for (uint32_t index : {1u, 7u, 10u, 65536u, 2147483647u}) {
    EXPECT_EQ(IndexOfDeviceName(DeviceNameOfIndex(index).c_str()), index);
  }
}

LinkAddress Address(const char* text) {
  LinkAddress address;
  uint8_t bytes[6];
  if (std::sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                  &bytes[4], &bytes[5]) == 6) {
    address.assign(bytes, sizeof bytes);
  }
  return address;
}

LinkFacts Link(uint32_t index, const char* name, const char* alias, const char* address,
               bool has_device, uint16_t type = ARPHRD_ETHER) {
  LinkFacts link;
  link.index = index;
  link.name = name;
  link.alias = alias;
  link.hardware_type = type;
  link.parent_reported = true;
  link.has_parent_device = has_device;
  if (has_device) link.parent_bus = "usb";
  link.address = Address(address);
  return link;
}

// The adapter's USB link, as the kernel lists it with the address its maker
// burnt in.
LinkFacts UsbAdapterLink(uint32_t index, const char* name) {
  LinkFacts link = Link(index, name, "", "02:00:00:05:00:03", true);
  link.permanent_address = Address("02:00:00:05:00:03");
  return link;
}

std::vector<std::string> Names(const pcap_if_t* list) {
  std::vector<std::string> names;
  for (const pcap_if_t* device = list; device != nullptr; device = device->next) {
    names.push_back(device->name);
  }
  return names;
}

std::vector<std::string> Descriptions(const pcap_if_t* list) {
  std::vector<std::string> descriptions;
  for (const pcap_if_t* device = list; device != nullptr; device = device->next) {
    descriptions.push_back(device->description);
  }
  return descriptions;
}

class CaptureLibraryTest : public testing::Test {
 protected:
  CaptureLibraryTest() {
    library_.Attend(&attempt_);
    tree_.VirtualInterface("VardolinPelorn1");
    // Not what the kernel's dump says: the listing must not read it.
    tree_.File("devices/virtual/net/VardolinPelorn1/ifalias", "stale alias\n");
    tree_.VirtualInterface("lo");
    tree_.UsbInterface("usb0", "1", "Maker", "Product", "rndis_host");
    // The same adapter, plugged in again on another port.
    tree_.UsbInterface("usb1", "2", "Maker", "Product", "rndis_host");
    kernel_.names = {{1, "lo"}, {3, "usb0"}, {12, "VardolinPelorn1"}};
    kernel_.moment = [this] {
      return "after " + std::to_string(libpcap_.activations) + " activations";
    };
  }

  pcap_t* Open(const char* source, int flags) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    return library_.Open(source, 30, flags, 1, errbuf);
  }

  pcap_if_t* List(int* result) {
    pcap_if_t* list = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    *result = library_.ListDevices(kLocalCaptureSource, &list, errbuf);
    return list;
  }

  // The adapter usb0 (index 3) listed beside the others.
  void ListTheAdapter() {
    kernel_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                     UsbAdapterLink(3, "usb0"),
                     Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false)};
    int result = -1;
    List(&result);
    ASSERT_EQ(result, 0);
    kernel_.questions.clear();
  }

  FakeLibpcap libpcap_;
  FakeKernel kernel_;
  SysfsFixture tree_;
  SysfsTree sysfs_{tree_.root().string()};
  FakeSendSocket socket_;
  LinuxCaptureLibrary library_{&libpcap_, &kernel_, &sysfs_, &socket_};
  // What the entry points met, as a Save attends it.
  SaveAttempt attempt_;
};

TEST_F(CaptureLibraryTest, SendsAndClosesThroughLibpcapItself) {
  const unsigned char frame[60] = {};
  EXPECT_EQ(library_.SendPacket(libpcap_.handle(), frame, 60), 0);
  EXPECT_EQ(libpcap_.sent_lengths, std::vector<int>{60});
  library_.Close(libpcap_.handle());
  EXPECT_EQ(libpcap_.closed, std::vector<pcap_t*>{libpcap_.handle()});
}

// Why the kernel refused the latest send, for the operator: kept from
// libpcap's refusal, and forgotten once a send goes through.
TEST_F(CaptureLibraryTest, KeepsTheErrorOfARefusedSend) {
  const unsigned char frame[60] = {};
  libpcap_.send_error = ENOBUFS;
  EXPECT_EQ(library_.SendPacket(libpcap_.handle(), frame, 60), -1);
  EXPECT_EQ(attempt_.send_error, ENOBUFS);
  libpcap_.send_error = ENETDOWN;
  EXPECT_EQ(library_.SendPacket(libpcap_.handle(), frame, 60), -1);
  EXPECT_EQ(attempt_.send_error, ENETDOWN);
  libpcap_.send_error = 0;
  EXPECT_EQ(library_.SendPacket(libpcap_.handle(), frame, 60), 0);
  EXPECT_EQ(attempt_.send_error, 0);
}

// Every link of the dump, in the dump's order, named by its index: the
// alias is the dump's own, and only a link with a device behind it is
// looked up in sysfs.
TEST_F(CaptureLibraryTest, ListsEveryLinkOfTheDumpByIndexWithDescriptions) {
  kernel_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                   Link(12, "VardolinPelorn1", "VardolinPelorn demo", "02:00:00:05:00:ab", false),
                   Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  int result = -1;
  const pcap_if_t* list = List(&result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(kernel_.dumps(), 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"{1}", "{12}", "{3}"}));
  EXPECT_EQ(
      Descriptions(list),
      (std::vector<std::string>{"lo", "VardolinPelorn1 (VardolinPelorn demo)",
                                "usb0 Maker Product Remote NDIS based Internet Sharing Device"}));
}

// libpcap's pseudo-devices are not links: a link an operator named like
// one is listed once, as the link it is.
TEST_F(CaptureLibraryTest, ListsALinkNamedLikeAPseudoDeviceOnce) {
  kernel_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                   Link(7, "any", "USB VardolinPelorn T1S port", "02:00:00:05:00:07", false),
                   Link(8, "nflog", "USB VardolinPelorn T1S port", "02:00:00:05:00:08", false)};
  int result = -1;
  const pcap_if_t* list = List(&result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"{1}", "{7}", "{8}"}));
  EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"lo", "any (USB VardolinPelorn T1S port)",
                                                          "nflog (USB VardolinPelorn T1S port)"}));
}

// The labels read what the listing was told: the address of that moment,
// whatever the link says later.
TEST_F(CaptureLibraryTest, KeepsWhatTheDumpSaidOfEachListedLink) {
  kernel_.links = {Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false),
                   Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  int result = -1;
  List(&result);
  ASSERT_EQ(result, 0);
  kernel_.links[0] = Link(12, "VardolinPelorn1", "", "02:00:00:ff:ff:ff", false);
  ListedLink adapter;
  ASSERT_TRUE(library_.Listed(12, &adapter));
  EXPECT_EQ(adapter.link.index, 12u);
  EXPECT_EQ(adapter.link.name, "VardolinPelorn1");
  ASSERT_EQ(adapter.link.address.size(), 6u);
  EXPECT_EQ(adapter.link.address.data()[5], 0xab);
  ListedLink usb;
  ASSERT_TRUE(library_.Listed(3, &usb));
  EXPECT_EQ(usb.link.parent_bus, "usb");
  for (const uint32_t index : {4u, 0u}) {
    ListedLink none;
    none.link.name = "untouched";
    EXPECT_FALSE(library_.Listed(index, &none)) << index;
    EXPECT_EQ(none.link.name, "untouched") << index;
  }
}

// Only the adapters are kept of a listing: the program opens nothing else,
// and a record of every link of a crowded host would outweigh the list.
TEST_F(CaptureLibraryTest, KeepsNothingOfALinkThatIsNoAdapter) {
  kernel_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                   Link(5, "eth0", "uplink", "02:00:00:05:00:05", false),
                   Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false)};
  int result = -1;
  List(&result);
  ASSERT_EQ(result, 0);
  ListedLink listing;
  EXPECT_FALSE(library_.Listed(1, &listing));
  EXPECT_FALSE(library_.Listed(5, &listing));
  HardwareAddress address{};
  EXPECT_FALSE(library_.HardwareAddressOf(5, &address));
  EXPECT_TRUE(library_.Listed(12, &listing));
}

// The dump's order is the interface index order on current kernels; in any
// other each adapter is still found by its index, and of two entries of one
// index the later counts.
TEST_F(CaptureLibraryTest, FindsEachAdapterWhateverTheDumpsOrder) {
  kernel_.links = {Link(12, "VardolinPelorn1", "", "02:00:00:05:00:0c", false),
                   Link(3, "VardolinPelorn2", "", "02:00:00:05:00:03", false),
                   Link(7, "VardolinPelorn3", "", "02:00:00:05:00:07", false),
                   Link(3, "VardolinPelorn4", "", "02:00:00:05:00:33", false)};
  int result = -1;
  List(&result);
  ASSERT_EQ(result, 0);
  for (const auto& [index, last_byte] :
       std::vector<std::pair<uint32_t, uint8_t>>{{12, 0x0c}, {3, 0x33}, {7, 0x07}}) {
    HardwareAddress address{};
    ASSERT_TRUE(library_.HardwareAddressOf(index, &address)) << index;
    EXPECT_EQ(address.bytes[5], last_byte) << index;
  }
  ListedLink listing;
  ASSERT_TRUE(library_.Listed(3, &listing));
  EXPECT_EQ(listing.link.name, "VardolinPelorn4");
}

constexpr HardwareAddress kUntouched = {{0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

// A label's address is the one the link was listed with, and only an
// Ethernet link's six bytes: never a loopback's zeros.
TEST_F(CaptureLibraryTest, LabelsWithTheAddressTheLinkWasListedWith) {
  ListTheAdapter();
  kernel_.links[2] = Link(12, "VardolinPelorn1", "", "02:00:00:ff:ff:ff", false);
  HardwareAddress address = kUntouched;
  ASSERT_TRUE(library_.HardwareAddressOf(12, &address));
  EXPECT_EQ(address.bytes[3], 0x05);
  EXPECT_EQ(address.bytes[4], 0x00);
  EXPECT_EQ(address.bytes[5], 0xab);
  for (const uint32_t index : {1u, 4u, 0u}) {
    address = kUntouched;
    EXPECT_FALSE(library_.HardwareAddressOf(index, &address)) << index;
    EXPECT_EQ(std::memcmp(address.bytes, kUntouched.bytes, sizeof address.bytes), 0) << index;
  }
}

// The USB device behind each listed link is the one of that moment, read in
// the walk that built its description: a replugged adapter must show it
// again.
TEST_F(CaptureLibraryTest, KeepsTheUsbDeviceBehindEachListedLink) {
  tree_.UsbIdentity("1", "a4a2", "0123456789");
  kernel_.links = {Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false),
                   Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  int result = -1;
  List(&result);
  ASSERT_EQ(result, 0);
  tree_.File("devices/pci0000:00/0000:00:14.0/usb1/1-2/serial", "changed later\n");
  ListedLink listed;
  ASSERT_TRUE(library_.Listed(3, &listed));
  const UsbDevice& usb = listed.usb;
  EXPECT_TRUE(usb.on_usb);
  EXPECT_EQ(usb.vendor_id, "0525");
  EXPECT_EQ(usb.product_id, "a4a2");
  EXPECT_EQ(usb.serial, "0123456789");
  EXPECT_EQ(usb.manufacturer, "Maker");
  EXPECT_EQ(usb.product, "Product");
  ListedLink veth;
  ASSERT_TRUE(library_.Listed(12, &veth));
  EXPECT_FALSE(veth.usb.on_usb);
  EXPECT_EQ(veth.usb.vendor_id, "");
  EXPECT_FALSE(library_.Listed(4, &veth));
}

// A kernel whose dump is interrupted once, after it told of the links of
// `first_try`, and then read whole.
class InterruptedOnceKernel : public FakeKernel {
 public:
  bool ListLinks(LinkSink* sink) override {
    sink->Begin();
    for (const LinkFacts& link : first_try) sink->Take(link);
    return FakeKernel::ListLinks(sink);
  }
  std::vector<LinkFacts> first_try;
};

// A dump asked again lists what its whole try told, nothing of the try
// given up on: neither its devices nor its adapters.
TEST_F(CaptureLibraryTest, ListsOnlyTheWholeTryOfADumpAskedAgain) {
  InterruptedOnceKernel kernel;
  kernel.first_try = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                      Link(20, "VardolinPelorn9", "", "02:00:00:05:00:20", false)};
  kernel.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                  Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false)};
  LinuxCaptureLibrary library{&libpcap_, &kernel, &sysfs_, &socket_};
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(library.ListDevices(kLocalCaptureSource, &list, errbuf), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"{1}", "{12}"}));
  EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"lo", "VardolinPelorn1"}));
  ListedLink listing;
  EXPECT_FALSE(library.Listed(20, &listing));
  ASSERT_TRUE(library.Listed(12, &listing));
  EXPECT_EQ(listing.link.name, "VardolinPelorn1");
}

// A listing that fails leaves the one before it: the list handed out then,
// and what it kept of its adapters.
TEST_F(CaptureLibraryTest, KeepsTheLatestWholeListingWhenTheLinksCannotBeRead) {
  ListTheAdapter();
  int result = -1;
  const pcap_if_t* list = List(&result);
  ASSERT_EQ(result, 0);
  const std::vector<std::string> names = Names(list);
  kernel_.dump_fails = true;
  List(&result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Names(list), names);
  HardwareAddress address{};
  ASSERT_TRUE(library_.HardwareAddressOf(12, &address));
  EXPECT_EQ(address.bytes[5], 0xab);
  ListedLink listing;
  ASSERT_TRUE(library_.Listed(3, &listing));
  EXPECT_EQ(listing.usb.manufacturer, "Maker");
  EXPECT_EQ(listing.usb.product, "Product");
}

// Many links fill many of the blocks the list lives in; every record and
// text stays where it was written.
TEST_F(CaptureLibraryTest, ListsThousandsOfLinksWhole) {
  kernel_.links.clear();
  std::vector<std::string> names;
  std::vector<std::string> descriptions;
  for (uint32_t index = 1; index <= 3000; ++index) {
    const std::string name = "benchlink" + std::to_string(index);
    const std::string alias = index % 3 == 0 ? "USB VardolinPelorn T1S port" : "";
    kernel_.links.push_back(Link(index, name.c_str(), alias.c_str(), "02:00:00:05:0b:0c", false));
    names.push_back(DeviceNameOfIndex(index));
    std::string description = name;
    if (!alias.empty()) description.append(" (").append(alias).append(")");
    descriptions.push_back(description);
  }
  int result = -1;
  const pcap_if_t* list = List(&result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Names(list), names);
  EXPECT_EQ(Descriptions(list), descriptions);
  ListedLink listing;
  EXPECT_TRUE(library_.Listed(2997, &listing));
  EXPECT_EQ(listing.link.name, "benchlink2997");
  EXPECT_FALSE(library_.Listed(2998, &listing));
}

TEST_F(CaptureLibraryTest, ListsNoDevices) {
  pcap_if_t stale{};
  pcap_if_t* list = &stale;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(library_.ListDevices(kLocalCaptureSource, &list, errbuf), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(CaptureLibraryTest, FailsWhenTheLinksCannotBeRead) {
  kernel_.links = {Link(1, "lo", "", "", false)};
  kernel_.dump_fails = true;
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(library_.ListDevices(kLocalCaptureSource, &list, errbuf), -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_NE(errbuf[0], 0);
}

// Under a ulimit -n that the open files fill, a USB adapter's description
// cannot be read: the listing fails rather than say there is no adapter.
TEST_F(CaptureLibraryTest, FailsWhenTheDevicesCannotBeDescribedForWantOfFiles) {
  kernel_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                   Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  // The sanitizers' check of a virtual call's dynamic type opens a pipe the
  // first time it meets the call's types; a listing made while files can
  // still be opened meets them all before the process runs out of files.
  int warm_up = -1;
  List(&warm_up);
  ASSERT_EQ(warm_up, 0);
  EXPECT_EXIT(
      {
        pcap_if_t* list = nullptr;
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        OpenNoMoreFiles();
        const int result = library_.ListDevices(kLocalCaptureSource, &list, errbuf);
        std::_Exit(result == -1 && list == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(CaptureLibraryTest, KnowsOnlyTheLocalSource) {
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(library_.ListDevices("rpcap://host:2002/", &list, errbuf), -1);
  EXPECT_EQ(library_.ListDevices(nullptr, &list, errbuf), -1);
  EXPECT_EQ(library_.ListDevices(kLocalCaptureSource, nullptr, errbuf), -1);
  EXPECT_EQ(kernel_.dumps(), 0);
}

// The C entry points are the library's own calls.
TEST_F(CaptureLibraryTest, EntryPointsCallTheLibrary) {
  const CaptureLibraryEntryPoints entry_points = EntryPointsOnto(&library_);
  kernel_.links = {Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false)};
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(entry_points.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), 0);
  EXPECT_EQ(Names(list), std::vector<std::string>{"{12}"});
  pcap_t* handle = entry_points.pcap_open("{12}", 30, 25, 1, nullptr, errbuf);
  ASSERT_EQ(handle, libpcap_.handle());
  EXPECT_EQ(libpcap_.created, std::vector<std::string>{"VardolinPelorn1"});
  const unsigned char frame[60] = {};
  EXPECT_EQ(entry_points.pcap_sendpacket(handle, frame, 60), 0);
  EXPECT_EQ(libpcap_.sent_lengths, std::vector<int>{60});
  entry_points.pcap_close(handle);
  EXPECT_EQ(libpcap_.closed, std::vector<pcap_t*>{libpcap_.handle()});
}

struct FlagsCase {
  const char* label;
  int flags;
  int promisc;
  bool immediate;
};

class CaptureLibraryFlagsTest : public CaptureLibraryTest,
                                public testing::WithParamInterface<FlagsCase> {};

TEST_P(CaptureLibraryFlagsTest, SetsUpTheHandleAsAsked) {
  EXPECT_EQ(Open("{3}", GetParam().flags), libpcap_.handle());
  EXPECT_EQ(libpcap_.created, std::vector<std::string>{"usb0"});
  EXPECT_EQ(libpcap_.snaplens, std::vector<int>{30});
  EXPECT_EQ(libpcap_.promiscs, std::vector<int>{GetParam().promisc});
  EXPECT_EQ(libpcap_.timeouts, std::vector<int>{1});
  EXPECT_EQ(libpcap_.immediates, GetParam().immediate ? std::vector<int>{1} : std::vector<int>{});
  EXPECT_EQ(libpcap_.activations, 1);
  EXPECT_TRUE(libpcap_.closed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, CaptureLibraryFlagsTest,
    testing::Values(FlagsCase{"save_flags",
                              PCAP_OPENFLAG_PROMISCUOUS | PCAP_OPENFLAG_NOCAPTURE_LOCAL |
                                  PCAP_OPENFLAG_MAX_RESPONSIVENESS,
                              1, true},
                    FlagsCase{"none", 0, 0, false},
                    FlagsCase{"promiscuous", PCAP_OPENFLAG_PROMISCUOUS, 1, false},
                    FlagsCase{"no_local_capture_only", PCAP_OPENFLAG_NOCAPTURE_LOCAL, 0, false},
                    FlagsCase{"responsive", PCAP_OPENFLAG_MAX_RESPONSIVENESS, 0, true}),
    [](const testing::TestParamInfo<FlagsCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct OpenedSourceCase {
  const char* label;
  const char* source;
  const char* interface_name;
};

class CaptureLibrarySourceTest : public CaptureLibraryTest,
                                 public testing::WithParamInterface<OpenedSourceCase> {};

TEST_P(CaptureLibrarySourceTest, OpensTheInterfaceTheSourceNames) {
  EXPECT_EQ(Open(GetParam().source, 25), libpcap_.handle());
  EXPECT_EQ(libpcap_.created, std::vector<std::string>{GetParam().interface_name});
  EXPECT_TRUE(libpcap_.closed.empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, CaptureLibrarySourceTest,
                         testing::Values(OpenedSourceCase{"index", "{12}", "VardolinPelorn1"},
                                         OpenedSourceCase{"npcap_style", "rpcap://{3}", "usb0"}),
                         [](const testing::TestParamInfo<OpenedSourceCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

// The adapter renamed after the listing (udev, or the operator) is still the
// one opened: by the name its index has when Save opens it.
TEST_F(CaptureLibraryTest, OpensARenamedInterfaceByItsNameNow) {
  kernel_.names[3] = "enx020000050003";
  EXPECT_EQ(Open("{3}", 25), libpcap_.handle());
  EXPECT_EQ(libpcap_.created, std::vector<std::string>{"enx020000050003"});
}

struct RefusedSourceCase {
  const char* label;
  const char* source;
  OpenStep step;
};

class CaptureLibraryRefusedSourceTest : public CaptureLibraryTest,
                                        public testing::WithParamInterface<RefusedSourceCase> {};

// Nothing is created for a source that names no interface now: libpcap
// would otherwise open whatever has the name it was given, its own
// pseudo-devices included.
TEST_P(CaptureLibraryRefusedSourceTest, OpensNothing) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(library_.Open(GetParam().source, 30, 25, 1, errbuf), nullptr);
  EXPECT_TRUE(libpcap_.created.empty());
  EXPECT_NE(errbuf[0], 0);
  EXPECT_EQ(attempt_.open.step, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CaptureLibraryRefusedSourceTest,
    testing::Values(
        RefusedSourceCase{"deleted_interface", "{9}", OpenStep::kLinkLeft},
        RefusedSourceCase{"deleted_interface_npcap_style", "rpcap://{9}", OpenStep::kLinkLeft},
        RefusedSourceCase{"interface_name_in_braces", "{usb0}", OpenStep::kNoSuchIndex},
        RefusedSourceCase{"zero", "{0}", OpenStep::kNoSuchIndex},
        RefusedSourceCase{"leading_zero", "{03}", OpenStep::kNoSuchIndex},
        RefusedSourceCase{"empty_braces", "{}", OpenStep::kNoSuchIndex},
        RefusedSourceCase{"libpcap_own_name", "any", OpenStep::kNoSuchIndex},
        RefusedSourceCase{"libpcap_own_name_npcap_style", "rpcap://nflog", OpenStep::kNoSuchIndex}),
    [](const testing::TestParamInfo<RefusedSourceCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct ChangeCase {
  const char* label;
  std::function<void(std::map<uint32_t, std::string>*)> change;
  OpenStep step;
};

class CaptureLibraryChangeTest : public CaptureLibraryTest,
                                 public testing::WithParamInterface<ChangeCase> {};

// While libpcap opens usb0 by name, its name may pass to another interface
// or to none: the handle is then closed rather than sent on.
TEST_P(CaptureLibraryChangeTest, ClosesAHandleWhoseNameLeftTheIndex) {
  libpcap_.during_activation = [this] { GetParam().change(&kernel_.names); };
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(libpcap_.created, std::vector<std::string>{"usb0"});
  EXPECT_EQ(libpcap_.closed, std::vector<pcap_t*>{libpcap_.handle()});
  EXPECT_EQ(attempt_.open.step, GetParam().step);
  EXPECT_EQ(attempt_.open.index, 3u);
  EXPECT_EQ(attempt_.open.name, "usb0");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CaptureLibraryChangeTest,
    testing::Values(ChangeCase{"deleted",
                               [](std::map<uint32_t, std::string>* links) { links->erase(3); },
                               OpenStep::kLinkLeft},
                    ChangeCase{"renamed",
                               [](std::map<uint32_t, std::string>* links) { (*links)[3] = "usb9"; },
                               OpenStep::kRenamed},
                    ChangeCase{"name_taken_by_another",
                               [](std::map<uint32_t, std::string>* links) {
                                 links->erase(3);
                                 (*links)[14] = "usb0";
                               },
                               OpenStep::kLinkLeft}),
    [](const testing::TestParamInfo<ChangeCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct ActivateCase {
  const char* label;
  int status;
  bool opened;
  OpenStep step;
};

class CaptureLibraryActivateTest : public CaptureLibraryTest,
                                   public testing::WithParamInterface<ActivateCase> {};

TEST_P(CaptureLibraryActivateTest, KeepsTheHandleUnlessActivationFailed) {
  libpcap_.activate_result = GetParam().status;
  pcap_t* handle = Open("{3}", 25);
  EXPECT_EQ(attempt_.open.step, GetParam().step);
  EXPECT_EQ(attempt_.open.status, GetParam().opened ? 0 : GetParam().status);
  if (GetParam().opened) {
    EXPECT_EQ(handle, libpcap_.handle());
    EXPECT_TRUE(libpcap_.closed.empty());
  } else {
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(libpcap_.closed, std::vector<pcap_t*>{libpcap_.handle()});
  }
}

// libpcap's PCAP_WARNING_* and PCAP_ERROR_* values.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CaptureLibraryActivateTest,
    testing::Values(ActivateCase{"activated", 0, true, OpenStep::kOpened},
                    ActivateCase{"warning", 1, true, OpenStep::kOpened},
                    ActivateCase{"promiscuous_not_supported", 2, true, OpenStep::kOpened},
                    ActivateCase{"timestamp_type_not_supported", 3, true, OpenStep::kOpened},
                    ActivateCase{"error", -1, false, OpenStep::kRefused},
                    // The link left between the name's lookup and the open.
                    ActivateCase{"no_such_device", -5, false, OpenStep::kLinkLeft},
                    ActivateCase{"permission_denied", -8, false, OpenStep::kRefused},
                    ActivateCase{"interface_not_up", -9, false, OpenStep::kRefused}),
    [](const testing::TestParamInfo<ActivateCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST_F(CaptureLibraryTest, AnswersNothingWhenTheHandleCannotBeCreated) {
  libpcap_.create_fails = true;
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(libpcap_.activations, 0);
  EXPECT_TRUE(libpcap_.closed.empty());
  EXPECT_EQ(attempt_.open.step, OpenStep::kRefused);
  EXPECT_EQ(attempt_.open.status, kPcapError);
}

TEST_F(CaptureLibraryTest, ClosesTheHandleWhenASettingIsRefused) {
  libpcap_.setter_result = -4;  // PCAP_ERROR_ACTIVATED
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(libpcap_.activations, 0);
  EXPECT_EQ(libpcap_.closed, std::vector<pcap_t*>{libpcap_.handle()});
  EXPECT_EQ(attempt_.open.step, OpenStep::kRefused);
  EXPECT_EQ(attempt_.open.status, -4);
}

// Each open's outcome is its own: one that opened after one that failed
// leaves nothing of the failure.
TEST_F(CaptureLibraryTest, EachOpenTellsItsOwnOutcome) {
  libpcap_.activate_result = kPcapInterfaceNotUp;
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(attempt_.open.step, OpenStep::kRefused);
  libpcap_.activate_result = 0;
  EXPECT_EQ(Open("{12}", 25), libpcap_.handle());
  EXPECT_EQ(attempt_.open.step, OpenStep::kOpened);
  EXPECT_EQ(attempt_.open.status, 0);
  EXPECT_EQ(attempt_.open.index, 12u);
  EXPECT_EQ(attempt_.open.name, "VardolinPelorn1");
}

struct WatchedCase {
  const char* label;
  std::vector<uint32_t> gone_before;  // links announced gone before the open
  bool plugged_back;                  // the adapter back as usb1, index 15
  std::vector<uint32_t> gone_during;  // links announced gone while it is opened
  const char* opened_name;            // nullptr: nothing is opened
  bool handle_kept;
  OpenStep step;  // what the open met, as the cause is told from it
};

class CaptureLibraryWatchedTest : public CaptureLibraryTest,
                                  public testing::WithParamInterface<WatchedCase> {};

// The listed adapter is usb0 (index 3). Whatever holds index 3 now is opened
// only while the kernel has not announced the adapter's link gone, asked
// before the open and again after it; a replugged adapter is opened under
// its new index.
TEST_P(CaptureLibraryWatchedTest, OpensOnlyTheLinkTheWatchVouchesFor) {
  const WatchedCase& c = GetParam();
  ListTheAdapter();
  // Index 3 and the name usb0 taken by a virtual link since the adapter's
  // link left.
  if (!c.gone_before.empty()) kernel_.links[1] = Link(3, "usb0", "", "02:00:00:05:00:99", false);
  if (c.plugged_back) {
    kernel_.links.push_back(UsbAdapterLink(15, "usb1"));
    kernel_.names[15] = "usb1";
  }
  kernel_.departing = c.gone_before;
  libpcap_.during_activation = [this] { kernel_.departing = GetParam().gone_during; };
  pcap_t* handle = Open("{3}", 25);
  EXPECT_EQ(handle, c.handle_kept ? libpcap_.handle() : nullptr);
  EXPECT_EQ(attempt_.open.step, c.step);
  std::vector<std::string> questions = {"catch up after 0 activations"};
  // The links are read only to look for the adapter once its link left.
  if (!c.gone_before.empty()) questions.push_back("dump after 0 activations");
  if (c.opened_name == nullptr) {
    EXPECT_TRUE(libpcap_.created.empty());
    EXPECT_EQ(kernel_.questions, questions);
    return;
  }
  EXPECT_EQ(libpcap_.created, std::vector<std::string>{c.opened_name});
  questions.push_back("catch up after 1 activations");
  EXPECT_EQ(kernel_.questions, questions);
  EXPECT_EQ(libpcap_.closed,
            c.handle_kept ? std::vector<pcap_t*>{} : std::vector<pcap_t*>{libpcap_.handle()});
}

INSTANTIATE_TEST_SUITE_P(
    Links, CaptureLibraryWatchedTest,
    testing::Values(
        WatchedCase{"listed_link_still_there", {}, false, {}, "usb0", true, OpenStep::kOpened},
        WatchedCase{"listed_link_left_its_index_held_by_another",
                    {3},
                    false,
                    {},
                    nullptr,
                    false,
                    OpenStep::kAdapterNotFound},
        WatchedCase{
            "plugged_back_under_a_new_index", {3}, true, {}, "usb1", true, OpenStep::kOpened},
        WatchedCase{"left_while_it_was_opened", {}, false, {3}, "usb0", false, OpenStep::kLinkLeft},
        WatchedCase{"plugged_back_and_left_while_opened",
                    {3},
                    true,
                    {15},
                    "usb1",
                    false,
                    OpenStep::kLinkLeft}),
    [](const testing::TestParamInfo<WatchedCase>& param_info) {
      return std::string(param_info.param.label);
    });

LinkState Carrying(uint64_t sent) {
  LinkState state;
  state.carries_frames = true;
  state.frames_sent_known = true;
  state.frames_sent = sent;
  state.name = "usb0";
  return state;
}

// A Save's readings are of the link the adapter is on, as the kernel tells
// its state now.
TEST_F(CaptureLibraryTest, ReadsTheStateOfTheAdaptersLink) {
  ListTheAdapter();
  kernel_.states[3] = Carrying(7);
  LinkState state;
  ASSERT_TRUE(library_.ReadLinkState(3, &state));
  EXPECT_FALSE(state.gone);
  EXPECT_TRUE(state.carries_frames);
  EXPECT_EQ(state.frames_sent, 7u);
  EXPECT_EQ(kernel_.questions, (std::vector<std::string>{"catch up after 0 activations",
                                                         "state 3 after 0 activations"}));
}

// The frame's own word: the socket is asked to follow it as the handle
// opens, and read, into the attempt, at each reading after the send and
// before the link is asked, never before the send nor after the close.
TEST_F(CaptureLibraryTest, ReadsTheSocketsWordOnTheFrameIntoTheAttempt) {
  ListTheAdapter();
  kernel_.states[3] = Carrying(7);
  socket_.told.entered_queue = true;
  socket_.told.reached_driver = true;
  pcap_t* handle = Open("{3}", 25);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(socket_.followed_sockets, std::vector<int>{FakeLibpcap::kSocket});
  EXPECT_TRUE(attempt_.frame.followed);
  LinkState state;
  ASSERT_TRUE(library_.ReadLinkState(3, &state));
  EXPECT_TRUE(socket_.read_sockets.empty());
  const unsigned char frame[60] = {};
  ASSERT_EQ(library_.SendPacket(handle, frame, 60), 0);
  ASSERT_TRUE(library_.ReadLinkState(3, &state));
  EXPECT_EQ(socket_.read_sockets, std::vector<int>{FakeLibpcap::kSocket});
  EXPECT_TRUE(attempt_.frame.followed);
  EXPECT_TRUE(attempt_.frame.entered_queue);
  EXPECT_TRUE(attempt_.frame.reached_driver);
  EXPECT_FALSE(attempt_.frame.held);
  // Asked for taps of the link as the frame goes and as it reaches the
  // driver.
  EXPECT_EQ(socket_.tap_questions, (std::vector<std::pair<int, uint32_t>>{
                                       {FakeLibpcap::kSocket, 3}, {FakeLibpcap::kSocket, 3}}));
  EXPECT_FALSE(attempt_.frame.copied);
  library_.Close(handle);
  ASSERT_TRUE(library_.ReadLinkState(3, &state));
  EXPECT_EQ(socket_.read_sockets.size(), 1u);
}

// A tap on the link as the frame goes marks it copied.
TEST_F(CaptureLibraryTest, MarksAFrameATapCopiedAsCopied) {
  ListTheAdapter();
  kernel_.states[3] = Carrying(7);
  socket_.tapped = true;
  pcap_t* handle = Open("{3}", 25);
  ASSERT_NE(handle, nullptr);
  const unsigned char frame[60] = {};
  ASSERT_EQ(library_.SendPacket(handle, frame, 60), 0);
  EXPECT_TRUE(attempt_.frame.copied);
  library_.Close(handle);
}

// A socket that will not follow the frame leaves it unfollowed, and is not
// read: the Save then has no word on it.
TEST_F(CaptureLibraryTest, LeavesAFrameTheSocketWillNotFollowUnfollowed) {
  ListTheAdapter();
  kernel_.states[3] = Carrying(7);
  socket_.follows = false;
  pcap_t* handle = Open("{3}", 25);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(attempt_.frame.followed);
  const unsigned char frame[60] = {};
  ASSERT_EQ(library_.SendPacket(handle, frame, 60), 0);
  LinkState state;
  ASSERT_TRUE(library_.ReadLinkState(3, &state));
  EXPECT_TRUE(socket_.read_sockets.empty());
  library_.Close(handle);
}

// What an open meets is written into the attempt attended, and into no
// other: a later open, unattended, leaves it as it was.
TEST_F(CaptureLibraryTest, WritesOnlyIntoTheAttemptAttended) {
  ListTheAdapter();
  pcap_t* handle = Open("{3}", 25);
  ASSERT_NE(handle, nullptr);
  library_.Close(handle);
  EXPECT_EQ(attempt_.open.step, OpenStep::kOpened);
  library_.Attend(nullptr);
  EXPECT_EQ(Open("{9}", 25), nullptr);
  EXPECT_EQ(attempt_.open.step, OpenStep::kOpened);
  EXPECT_EQ(attempt_.open.index, 3u);
}

struct GoneCase {
  const char* label;
  std::vector<uint32_t> departing;  // announced before the reading
  bool in_kernel;                   // the kernel still has a link of the index
};

class CaptureLibraryGoneTest : public CaptureLibraryTest,
                               public testing::WithParamInterface<GoneCase> {};

// A link that left is known to be gone, and carries nothing, whatever now
// holds its index: a Save tells its cause from that, never "cannot tell".
TEST_P(CaptureLibraryGoneTest, ReadsALinkThatLeftAsGone) {
  ListTheAdapter();
  for (const uint32_t index : GetParam().departing) kernel_.departing.push_back(index);
  if (GetParam().in_kernel) kernel_.states[3] = Carrying(7);
  LinkState state = Carrying(1);
  ASSERT_TRUE(library_.ReadLinkState(3, &state));
  EXPECT_TRUE(state.gone);
  EXPECT_FALSE(state.carries_frames);
  EXPECT_FALSE(state.frames_sent_known);
  EXPECT_EQ(state.name, "");
}

INSTANTIATE_TEST_SUITE_P(
    Links, CaptureLibraryGoneTest,
    testing::Values(GoneCase{"announced_gone_its_index_held_by_another", {3}, true},
                    GoneCase{"announced_gone", {3}, false},
                    GoneCase{"no_link_has_the_index", {}, false}),
    [](const testing::TestParamInfo<GoneCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST_F(CaptureLibraryTest, CannotTellAStateTheKernelDoesNotTell) {
  ListTheAdapter();
  kernel_.unreadable.insert(3);
  LinkState state;
  EXPECT_FALSE(library_.ReadLinkState(3, &state));
}

// Between the open and the send the link in use is read, and no other: a
// replugged adapter found then would not be the handle's link.
TEST_F(CaptureLibraryTest, ReadsOnlyTheLinkInUse) {
  ListTheAdapter();
  kernel_.links.push_back(UsbAdapterLink(15, "usb1"));
  kernel_.states[15] = Carrying(7);
  kernel_.departing = {3};
  LinkState state;
  ASSERT_TRUE(library_.ReadLinkState(3, &state));
  EXPECT_TRUE(state.gone);
  EXPECT_EQ(kernel_.dumps(), 0);
}

}  // namespace
