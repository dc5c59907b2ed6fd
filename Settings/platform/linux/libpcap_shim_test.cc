#include "platform/linux/libpcap_shim.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/sysfs_fixture.h"

namespace {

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
  return g_fake->activate_result;
}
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
    entry_points_ = InstallLibpcapShims(functions, tree_.root().string());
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

TEST_F(LibpcapShimTest, ListsDevicesWithBracedNamesAndDescriptions) {
  char any_name[] = "any", any_description[] = "Pseudo-device that captures on all interfaces";
  char usb_name[] = "usb0", lo_name[] = "lo", adapter_name[] = "VardolinPelorn1";
  pcap_if_t any{nullptr, any_name, any_description, nullptr, 0};
  pcap_if_t lo{&any, lo_name, nullptr, nullptr, 0};
  pcap_if_t usb{&lo, usb_name, nullptr, nullptr, 0};
  pcap_if_t adapter{&usb, adapter_name, nullptr, nullptr, 0};
  fake_.devices = &adapter;

  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), 0);
  EXPECT_EQ(fake_.findalldevs_calls, 1);

  std::vector<std::string> names, descriptions;
  for (pcap_if_t* device = list; device != nullptr; device = device->next) {
    names.push_back(device->name);
    descriptions.push_back(device->description);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"{VardolinPelorn1}", "{usb0}", "{lo}", "{any}"}));
  EXPECT_EQ(descriptions,
            (std::vector<std::string>{
                "VardolinPelorn1 (VardolinPelorn demo)",
                "usb0 Maker Product Remote NDIS based Internet Sharing Device", "lo",
                "any - Pseudo-device that captures on all interfaces"}));
  // The list is libpcap's own, in its order, with only the two texts replaced.
  EXPECT_EQ(list, &adapter);
  // This list lives on the stack; the texts the layer gave it are released
  // here so that the test leaks nothing.
  for (pcap_if_t* device = list; device != nullptr; device = device->next) {
    std::free(device->name);
    std::free(device->description);
  }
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
  friend void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.label; }
};

class LibpcapShimFlagsTest : public LibpcapShimTest,
                             public testing::WithParamInterface<FlagsCase> {};

TEST_P(LibpcapShimFlagsTest, SetsUpTheHandleAsAsked) {
  EXPECT_EQ(Open("{usb0}", GetParam().flags), kHandle);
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
  friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }
};

class LibpcapShimSourceTest : public LibpcapShimTest,
                              public testing::WithParamInterface<SourceCase> {};

TEST_P(LibpcapShimSourceTest, OpensTheInterfaceTheSourceNames) {
  EXPECT_EQ(Open(GetParam().source, 25), kHandle);
  EXPECT_EQ(fake_.created, std::vector<std::string>{GetParam().interface_name});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LibpcapShimSourceTest,
    testing::Values(SourceCase{"braced", "{VardolinPelorn1}", "VardolinPelorn1"},
                    SourceCase{"without_braces", "usb0", "usb0"},
                    SourceCase{"npcap_style", "rpcap://{usb0}", "usb0"}),
    [](const testing::TestParamInfo<SourceCase>& param_info) { return std::string(param_info.param.label); });

struct ActivateCase {
  const char* label;
  int status;
  bool opened;
  friend void PrintTo(const ActivateCase& c, std::ostream* os) { *os << c.label; }
};

class LibpcapShimActivateTest : public LibpcapShimTest,
                                public testing::WithParamInterface<ActivateCase> {};

TEST_P(LibpcapShimActivateTest, KeepsTheHandleUnlessActivationFailed) {
  fake_.activate_result = GetParam().status;
  pcap_t* handle = Open("{usb0}", 25);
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
  EXPECT_EQ(Open("{gone0}", 25), nullptr);
  EXPECT_EQ(fake_.activations, 0);
  EXPECT_TRUE(fake_.closed.empty());
}

TEST_F(LibpcapShimTest, ClosesTheHandleWhenASettingIsRefused) {
  fake_.setter_result = -4;  // PCAP_ERROR_ACTIVATED
  EXPECT_EQ(Open("{usb0}", 25), nullptr);
  EXPECT_EQ(fake_.activations, 0);
  EXPECT_EQ(fake_.closed, std::vector<pcap_t*>{kHandle});
}

}  // namespace
