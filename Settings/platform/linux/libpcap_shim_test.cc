#include "platform/linux/libpcap_shim.h"

#include <gtest/gtest.h>
#include <netpacket/packet.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/sysfs_fixture.h"
#include "testing/case_label.h"

namespace {

using case_label::operator<<;

// Stands in for libpcap: records every call and answers as the test says.
struct FakeLibpcap {
  int findalldevs_result = 0;
  pcap_if_t* devices = nullptr;
  bool create_fails = false;
  int setter_result = 0;
  int activate_result = 0;

  int findalldevs_calls = 0;
  std::vector<std::string> created;
  std::vector<int> snaplens, promiscs, timeouts, immediates;
  int activations = 0;
  std::vector<pcap_t*> closed;

  // The kernel's interfaces, by index, as the naming sees them; activation
  // may change them, as a rename or a removal during the open would.
  std::map<uint32_t, std::string> interfaces;
  std::function<void()> during_activation;
};

FakeLibpcap* g_fake = nullptr;
char g_handle_storage;
pcap_t* const kHandle = reinterpret_cast<pcap_t*>(&g_handle_storage);

int FakeFindAllDevs(pcap_if_t** alldevs, char* errbuf) {
  ++g_fake->findalldevs_calls;
  if (g_fake->findalldevs_result != 0) {
    std::strcpy(errbuf, "fake failure");
    return g_fake->findalldevs_result;
  }
  *alldevs = g_fake->devices;
  return 0;
}
pcap_t* FakeCreate(const char* source, char* errbuf) {
  g_fake->created.push_back(source);
  if (g_fake->create_fails) {
    std::strcpy(errbuf, "no such device");
    return nullptr;
  }
  return kHandle;
}
int FakeSetSnaplen(pcap_t*, int value) {
  g_fake->snaplens.push_back(value);
  return g_fake->setter_result;
}
int FakeSetPromisc(pcap_t*, int value) {
  g_fake->promiscs.push_back(value);
  return g_fake->setter_result;
}
int FakeSetTimeout(pcap_t*, int value) {
  g_fake->timeouts.push_back(value);
  return g_fake->setter_result;
}
int FakeSetImmediate(pcap_t*, int value) {
  g_fake->immediates.push_back(value);
  return g_fake->setter_result;
}
int FakeActivate(pcap_t*) {
  ++g_fake->activations;
  if (g_fake->during_activation) g_fake->during_activation();
  return g_fake->activate_result;
}
std::string FakeNameOfIndex(uint32_t index) {
  const auto found = g_fake->interfaces.find(index);
  return found == g_fake->interfaces.end() ? std::string() : found->second;
}
uint32_t FakeIndexOfName(const char* name) {
  for (const auto& [index, interface_name] : g_fake->interfaces) {
    if (interface_name == name) return index;
  }
  return 0;
}

// A libpcap address entry of the given family; AF_PACKET ones carry `index`.
struct FakeAddress {
  FakeAddress(sa_family_t family, int index, LibpcapAddress* next = nullptr) {
    std::memset(&link, 0, sizeof link);
    link.sll_family = family;
    link.sll_ifindex = index;
    entry = LibpcapAddress{next, reinterpret_cast<sockaddr*>(&link), nullptr, nullptr, nullptr};
  }
  pcap_addr* list() { return reinterpret_cast<pcap_addr*>(&entry); }
  sockaddr_ll link;
  LibpcapAddress entry;
};
int FakeSend(pcap_t*, const unsigned char*, int) { return 0; }
void FakeClose(pcap_t* handle) { g_fake->closed.push_back(handle); }

class LibpcapShimTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    LibpcapFunctions functions;
    functions.findalldevs = FakeFindAllDevs;
    functions.create = FakeCreate;
    functions.set_snaplen = FakeSetSnaplen;
    functions.set_promisc = FakeSetPromisc;
    functions.set_timeout = FakeSetTimeout;
    functions.set_immediate_mode = FakeSetImmediate;
    functions.activate = FakeActivate;
    functions.sendpacket = FakeSend;
    functions.close = FakeClose;
    tree_.VirtualInterface("VardolinPelorn1");
    tree_.File("devices/virtual/net/VardolinPelorn1/ifalias", "VardolinPelorn demo\n");
    tree_.VirtualInterface("lo");
    tree_.UsbInterface("usb0", "1", "Maker", "Product", "rndis_host");
    fake_.interfaces = {{1, "lo"}, {3, "usb0"}, {12, "VardolinPelorn1"}};
    InterfaceNaming naming;
    naming.name_of_index = FakeNameOfIndex;
    naming.index_of_name = FakeIndexOfName;
    entry_points_ = InstallLibpcapShims(functions, tree_.root().string(), naming);
  }
  void TearDown() override { g_fake = nullptr; }

  pcap_t* Open(const char* source, int flags) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    return entry_points_.pcap_open(source, 30, flags, 1, nullptr, errbuf);
  }

  FakeLibpcap fake_;
  SysfsFixture tree_;
  CaptureLibraryEntryPoints entry_points_;
};

TEST_F(LibpcapShimTest, SendsAndClosesThroughLibpcapItself) {
  EXPECT_EQ(entry_points_.pcap_sendpacket, &FakeSend);
  EXPECT_EQ(entry_points_.pcap_close, &FakeClose);
}

std::vector<std::string> Names(const pcap_if_t* list) {
  std::vector<std::string> names;
  for (const pcap_if_t* device = list; device != nullptr; device = device->next) {
    names.push_back(device->name);
  }
  return names;
}

// The lists in these tests live on the stack; the texts the layer gave them
// are released here so that the tests leak nothing.
void FreeTexts(pcap_if_t* list) {
  for (pcap_if_t* device = list; device != nullptr; device = device->next) {
    std::free(device->name);
    std::free(device->description);
  }
}

TEST_F(LibpcapShimTest, ListsDevicesByIndexWithDescriptions) {
  char any_name[] = "any", any_description[] = "Pseudo-device that captures on all interfaces";
  char usb_name[] = "usb0", lo_name[] = "lo", adapter_name[] = "VardolinPelorn1";
  // The index comes from the AF_PACKET address wherever it is in the list;
  // loopback has none here, as a libpcap without them would list it.
  FakeAddress usb_packet(AF_PACKET, 3);
  FakeAddress adapter_packet(AF_PACKET, 12);
  FakeAddress adapter_inet(AF_INET, 0, &adapter_packet.entry);
  pcap_if_t any{nullptr, any_name, any_description, nullptr, 0};
  pcap_if_t lo{&any, lo_name, nullptr, nullptr, 0};
  pcap_if_t usb{&lo, usb_name, nullptr, usb_packet.list(), 0};
  pcap_if_t adapter{&usb, adapter_name, nullptr, adapter_inet.list(), 0};
  fake_.devices = &adapter;

  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), 0);
  EXPECT_EQ(fake_.findalldevs_calls, 1);

  std::vector<std::string> descriptions;
  for (pcap_if_t* device = list; device != nullptr; device = device->next) {
    descriptions.push_back(device->description);
  }
  EXPECT_EQ(Names(list), (std::vector<std::string>{"{12}", "{3}", "{1}", "any"}));
  EXPECT_EQ(descriptions,
            (std::vector<std::string>{
                "VardolinPelorn1 (VardolinPelorn demo)",
                "usb0 Maker Product Remote NDIS based Internet Sharing Device", "lo",
                "any - Pseudo-device that captures on all interfaces"}));
  // The list is libpcap's own, in its order, with only the two texts replaced.
  EXPECT_EQ(list, &adapter);
  FreeTexts(list);
}

// The address libpcap listed is the index taken, even when the name has
// moved on to another interface since: the listing is one moment's.
TEST_F(LibpcapShimTest, TakesTheListedIndexOverTheNameNow) {
  char usb_name[] = "usb0";
  FakeAddress usb_packet(AF_PACKET, 5);
  pcap_if_t usb{nullptr, usb_name, nullptr, usb_packet.list(), 0};
  fake_.devices = &usb;
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), 0);
  EXPECT_EQ(Names(list), std::vector<std::string>{"{5}"});
  FreeTexts(list);
}

// Without an AF_PACKET address, and with no interface of that name, the
// device keeps libpcap's name: nothing else could open it.
TEST_F(LibpcapShimTest, KeepsTheNameOfADeviceWithoutAnInterface) {
  char usbmon_name[] = "usbmon1", gone_name[] = "gone0";
  FakeAddress inet_only(AF_INET, 0);
  pcap_if_t gone{nullptr, gone_name, nullptr, inet_only.list(), 0};
  pcap_if_t usbmon{&gone, usbmon_name, nullptr, nullptr, 0};
  fake_.devices = &usbmon;
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"usbmon1", "gone0"}));
  FreeTexts(list);
}

TEST_F(LibpcapShimTest, ListsNoDevices) {
  pcap_if_t stale{};
  pcap_if_t* list = &stale;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(LibpcapShimTest, FailsWhenLibpcapCannotList) {
  fake_.findalldevs_result = -1;
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), -1);
  EXPECT_EQ(list, nullptr);
}

TEST_F(LibpcapShimTest, KnowsOnlyTheLocalSource) {
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex("rpcap://host:2002/", nullptr, &list, errbuf), -1);
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex(nullptr, nullptr, &list, errbuf), -1);
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, nullptr, errbuf), -1);
  EXPECT_EQ(fake_.findalldevs_calls, 0);
}

struct FlagsCase {
  const char* label;
  int flags;
  int promisc;
  bool immediate;
};

class LibpcapShimFlagsTest : public LibpcapShimTest,
                             public testing::WithParamInterface<FlagsCase> {};

TEST_P(LibpcapShimFlagsTest, SetsUpTheHandleAsAsked) {
  EXPECT_EQ(Open("{3}", GetParam().flags), kHandle);
  EXPECT_EQ(fake_.created, std::vector<std::string>{"usb0"});
  EXPECT_EQ(fake_.snaplens, std::vector<int>{30});
  EXPECT_EQ(fake_.promiscs, std::vector<int>{GetParam().promisc});
  EXPECT_EQ(fake_.timeouts, std::vector<int>{1});
  EXPECT_EQ(fake_.immediates,
            GetParam().immediate ? std::vector<int>{1} : std::vector<int>{});
  EXPECT_EQ(fake_.activations, 1);
  EXPECT_TRUE(fake_.closed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, LibpcapShimFlagsTest,
    testing::Values(FlagsCase{"save_flags", PCAP_OPENFLAG_PROMISCUOUS |
                                                PCAP_OPENFLAG_NOCAPTURE_LOCAL |
                                                PCAP_OPENFLAG_MAX_RESPONSIVENESS,
                              1, true},
                    FlagsCase{"none", 0, 0, false},
                    FlagsCase{"promiscuous", PCAP_OPENFLAG_PROMISCUOUS, 1, false},
                    FlagsCase{"no_local_capture_only", PCAP_OPENFLAG_NOCAPTURE_LOCAL, 0, false},
                    FlagsCase{"responsive", PCAP_OPENFLAG_MAX_RESPONSIVENESS, 0, true}),
    [](const testing::TestParamInfo<FlagsCase>& param_info) { return std::string(param_info.param.label); });

struct SourceCase {
  const char* label;
  const char* source;
  const char* interface_name;
};

class LibpcapShimSourceTest : public LibpcapShimTest,
                              public testing::WithParamInterface<SourceCase> {};

TEST_P(LibpcapShimSourceTest, OpensTheInterfaceTheSourceNames) {
  EXPECT_EQ(Open(GetParam().source, 25), kHandle);
  EXPECT_EQ(fake_.created, std::vector<std::string>{GetParam().interface_name});
  EXPECT_TRUE(fake_.closed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LibpcapShimSourceTest,
    testing::Values(SourceCase{"index", "{12}", "VardolinPelorn1"},
                    SourceCase{"npcap_style", "rpcap://{3}", "usb0"},
                    SourceCase{"libpcap_own_name", "any", "any"},
                    SourceCase{"libpcap_own_name_npcap_style", "rpcap://nflog", "nflog"}),
    [](const testing::TestParamInfo<SourceCase>& param_info) { return std::string(param_info.param.label); });

// The adapter renamed after the listing (udev, or the operator) is still the
// one opened: by the name its index has when Save opens it.
TEST_F(LibpcapShimTest, OpensARenamedInterfaceByItsNameNow) {
  fake_.interfaces[3] = "enx020000050003";
  EXPECT_EQ(Open("{3}", 25), kHandle);
  EXPECT_EQ(fake_.created, std::vector<std::string>{"enx020000050003"});
}

struct RefusedSourceCase {
  const char* label;
  const char* source;
};

class LibpcapShimRefusedSourceTest : public LibpcapShimTest,
                                     public testing::WithParamInterface<RefusedSourceCase> {};

// Nothing is created for a source that names no interface now: libpcap
// would otherwise open whatever has the name it was given.
TEST_P(LibpcapShimRefusedSourceTest, OpensNothing) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(entry_points_.pcap_open(GetParam().source, 30, 25, 1, nullptr, errbuf), nullptr);
  EXPECT_TRUE(fake_.created.empty());
  EXPECT_NE(errbuf[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LibpcapShimRefusedSourceTest,
    testing::Values(RefusedSourceCase{"deleted_interface", "{9}"},
                    RefusedSourceCase{"deleted_interface_npcap_style", "rpcap://{9}"},
                    RefusedSourceCase{"interface_name_in_braces", "{usb0}"},
                    RefusedSourceCase{"zero", "{0}"},
                    RefusedSourceCase{"leading_zero", "{03}"},
                    RefusedSourceCase{"empty_braces", "{}"}),
    [](const testing::TestParamInfo<RefusedSourceCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct ChangeCase {
  const char* label;
  std::function<void(std::map<uint32_t, std::string>*)> change;
};

class LibpcapShimChangeTest : public LibpcapShimTest,
                              public testing::WithParamInterface<ChangeCase> {};

// While libpcap opens usb0 by name, its name may pass to another interface
// or to none: the handle is then closed rather than sent on.
TEST_P(LibpcapShimChangeTest, ClosesAHandleWhoseNameLeftTheIndex) {
  fake_.during_activation = [this] { GetParam().change(&fake_.interfaces); };
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(fake_.created, std::vector<std::string>{"usb0"});
  EXPECT_EQ(fake_.closed, std::vector<pcap_t*>{kHandle});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LibpcapShimChangeTest,
    testing::Values(
        ChangeCase{"deleted", [](std::map<uint32_t, std::string>* links) { links->erase(3); }},
        ChangeCase{"renamed",
                   [](std::map<uint32_t, std::string>* links) { (*links)[3] = "usb9"; }},
        ChangeCase{"name_taken_by_another",
                   [](std::map<uint32_t, std::string>* links) {
                     links->erase(3);
                     (*links)[14] = "usb0";
                   }}),
    [](const testing::TestParamInfo<ChangeCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct ActivateCase {
  const char* label;
  int status;
  bool opened;
};

class LibpcapShimActivateTest : public LibpcapShimTest,
                                public testing::WithParamInterface<ActivateCase> {};

TEST_P(LibpcapShimActivateTest, KeepsTheHandleUnlessActivationFailed) {
  fake_.activate_result = GetParam().status;
  pcap_t* handle = Open("{3}", 25);
  if (GetParam().opened) {
    EXPECT_EQ(handle, kHandle);
    EXPECT_TRUE(fake_.closed.empty());
  } else {
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(fake_.closed, std::vector<pcap_t*>{kHandle});
  }
}

// libpcap's PCAP_WARNING_* and PCAP_ERROR_* values.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LibpcapShimActivateTest,
    testing::Values(ActivateCase{"activated", 0, true}, ActivateCase{"warning", 1, true},
                    ActivateCase{"promiscuous_not_supported", 2, true},
                    ActivateCase{"timestamp_type_not_supported", 3, true},
                    ActivateCase{"error", -1, false}, ActivateCase{"no_such_device", -5, false},
                    ActivateCase{"permission_denied", -8, false},
                    ActivateCase{"interface_not_up", -9, false}),
    [](const testing::TestParamInfo<ActivateCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST_F(LibpcapShimTest, AnswersNothingWhenTheHandleCannotBeCreated) {
  fake_.create_fails = true;
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(fake_.activations, 0);
  EXPECT_TRUE(fake_.closed.empty());
}

TEST_F(LibpcapShimTest, ClosesTheHandleWhenASettingIsRefused) {
  fake_.setter_result = -4;  // PCAP_ERROR_ACTIVATED
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(fake_.activations, 0);
  EXPECT_EQ(fake_.closed, std::vector<pcap_t*>{kHandle});
}

}  // namespace
