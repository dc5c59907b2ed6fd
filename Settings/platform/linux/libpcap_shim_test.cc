/*
 * Runs the shims' four entry points against scripted answers, with no real libpcap, kernel or link
 * watch behind them. SetUp installs the fakes as plain function pointers; apart from the send,
 * they find the running test's answers and records through g_fake. A test sets those answers in
 * fake_, calls an entry point, then checks both what came back and what the fakes recorded.
 * Listings draw on fake_.links and the fixture's sysfs tree, while opens draw on fake_.interfaces
 * and, in the watching tests, on fake_.adapter_links. The send's two globals live outside the
 * fixture and keep their values from one test to the next.
 */
#include "platform/linux/libpcap_shim.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/case_label.h"
#include "testing/linux/sysfs_fixture.h"

namespace {

using case_label::operator<<;

// Stands in for libpcap: records every call and answers as the test says.
struct FakeLibpcap {
  // The kernel's dump of its links, as the listing is given it.
  bool dump_fails = false;
  // Independent of `interfaces` below: a listing test fills this one, an open test relies on the
  // other, and nothing keeps the two in step.
  std::vector<LinkFacts> links;
  // Counts failed dumps too, so 0 proves that a listing was refused before the kernel was asked.
  int dumps = 0;

  // Makes FakeCreate answer null after it has recorded the name.
  bool create_fails = false;
  // Shared by the four setters, so a value other than 0 makes whichever setter the shim calls
  // first refuse.
  int setter_result = 0;
  // Returned after `during_activation` has run, so one open can meet both a change and a status.
  int activate_result = 0;

  // Lists rather than last values: an expected list of one element also proves that the call was
  // made exactly once, and an empty one that it was not made.
  std::vector<std::string> created;
  std::vector<int> snaplens, promiscs, timeouts, immediates;
  // Serves as the clock of `watch_questions` as well: 0 means before the open, 1 after it.
  int activations = 0;
  std::vector<pcap_t*> closed;

  // The kernel's interfaces, by index, as the naming sees them; activation
  // may change them, as a rename or a removal during the open would.
  std::map<uint32_t, std::string> interfaces;
  // Empty unless a test sets it; FakeActivate tests for that, since calling an empty std::function
  // throws.
  std::function<void()> during_activation;

  // Which link the watch says is each listed adapter now (absent: none),
  // whether it still is after activation, and when each was asked.
  std::map<uint32_t, uint32_t> adapter_links;
  // Consulted only through FakeStillLinkOfListed, hence without effect in tests whose fixture
  // leaves the watch unset.
  bool still_adapter_link = true;
  std::vector<std::string> watch_questions;
};

// The shims take plain function pointers, which cannot carry a test's state, so the fakes reach it
// here. It is valid from SetUp to TearDown only, and the fakes that use it do not check for null.
FakeLibpcap* g_fake = nullptr;
char g_handle_storage;
// A recognisable address that is not null. The fakes hand it out and record it but never read
// through it, as no real pcap_t lies there.
pcap_t* const kHandle = reinterpret_cast<pcap_t*>(&g_handle_storage);

// Copies the links, so a test may change fake_.links after a listing without touching what the
// shim was given. On failure `links` is left as it came.
bool FakeDump(std::vector<LinkFacts>* links) {
  ++g_fake->dumps;
  if (g_fake->dump_fails) return false;
  *links = g_fake->links;
  return true;
}
// Records the name before it decides to fail, so `created` shows attempts, not successes. The
// message goes to `errbuf` because a null handle carries no status of its own.
pcap_t* FakeCreate(const char* source, char* errbuf) {
  g_fake->created.push_back(source);
  if (g_fake->create_fails) {
    std::strcpy(errbuf, "no such device");
    return nullptr;
  }
  return kHandle;
}
// Like the three setters after it, records the value even when it is about to refuse it, and
// ignores the handle.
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
// The order matters: the count rises first, so questions asked from here on read "after 1
// activations"; then the interfaces change; then the status is given. The shim's checks after
// activation therefore see the changed interfaces.
int FakeActivate(pcap_t*) {
  ++g_fake->activations;
  if (g_fake->during_activation) g_fake->during_activation();
  return g_fake->activate_result;
}
// Reads the map at each call, so a rename made by a test or during activation shows in the next
// answer. The empty string for an unknown index is what InterfaceNaming prescribes.
std::string FakeNameOfIndex(uint32_t index) {
  const auto found = g_fake->interfaces.find(index);
  return found == g_fake->interfaces.end() ? std::string() : found->second;
}
// Searches by value, as the map is keyed by index. If two entries had the same name the lower
// index would win, and 0 can stand for "none" because no test gives an interface that index.
uint32_t FakeIndexOfName(const char* name) {
  for (const auto& [index, interface_name] : g_fake->interfaces) {
    if (interface_name == name) return index;
  }
  return 0;
}

// Logs each question with the activation count, for example "link of 3 after 0 activations", so a
// test can check the order of questions and open in a single comparison.
uint32_t FakeLinkOfListed(uint32_t listed) {
  g_fake->watch_questions.push_back("link of " + std::to_string(listed) + " after " +
                                    std::to_string(g_fake->activations) + " activations");
  const auto found = g_fake->adapter_links.find(listed);
  return found == g_fake->adapter_links.end() ? 0 : found->second;
}
// Logs both indexes, for example "still 3 on 15 after 1 activations": the listed adapter first,
// then the link it was opened under.
bool FakeStillLinkOfListed(uint32_t listed, uint32_t index) {
  g_fake->watch_questions.push_back("still " + std::to_string(listed) + " on " +
                                    std::to_string(index) + " after " +
                                    std::to_string(g_fake->activations) + " activations");
  return g_fake->still_adapter_link;
}
// Refuses with g_send_error as errno when that is set.
int g_send_error = 0;
// Grows across tests, so a test that compares the whole list must clear it first.
std::vector<int> g_sent_lengths;
// The length is recorded for refused sends too. errno is set as the last step before returning, so
// nothing in the fake can overwrite it before the shim reads it; a send that succeeds leaves errno
// alone.
int FakeSend(pcap_t*, const unsigned char*, int length) {
  g_sent_lengths.push_back(length);
  if (g_send_error == 0) return 0;
  errno = g_send_error;
  return -1;
}
void FakeClose(pcap_t* handle) { g_fake->closed.push_back(handle); }

class LibpcapShimTest : public testing::Test {
 protected:
  // Installs the shims anew for each test, so the fakes, the naming and the sysfs root are this
  // test's own. g_fake is set first, so it is in place before any fake can be called.
  void SetUp() override {
    g_fake = &fake_;
    LibpcapFunctions functions;
    functions.create = FakeCreate;
    functions.set_snaplen = FakeSetSnaplen;
    functions.set_promisc = FakeSetPromisc;
    functions.set_timeout = FakeSetTimeout;
    functions.set_immediate_mode = FakeSetImmediate;
    functions.activate = FakeActivate;
    functions.sendpacket = FakeSend;
    functions.close = FakeClose;
    tree_.VirtualInterface("VardolinPelorn1");
    // Not what the kernel's dump says: the listing must not read it.
    tree_.File("devices/virtual/net/VardolinPelorn1/ifalias", "stale alias\n");
    tree_.VirtualInterface("lo");
    tree_.UsbInterface("usb0", "1", "Maker", "Product", "rndis_host");
    // The indexes that sources in braces refer to: "{3}" is usb0 and "{12}" is VardolinPelorn1.
    // Index 9 must stay free, as the refused sources count on it naming nothing.
    fake_.interfaces = {{1, "lo"}, {3, "usb0"}, {12, "VardolinPelorn1"}};
    InterfaceNaming naming;
    naming.name_of_index = FakeNameOfIndex;
    naming.index_of_name = FakeIndexOfName;
    // The virtual call reaches a derived fixture's answer because SetUp runs on the finished
    // object; in the constructor it would get this class's false. With both functions left unset,
    // the shim takes the listed index itself as the link.
    if (Watched()) {
      naming.link_of_listed = FakeLinkOfListed;
      naming.still_link_of_listed = FakeStillLinkOfListed;
    }
    // Passing FakeDump replaces the default DumpLinks; without it the listings would show the
    // links of the machine that runs the test.
    entry_points_ = InstallLibpcapShims(functions, tree_.root().string(), naming, FakeDump);
  }
  // True for tests of a shim that asks the link watch which link to open.
  virtual bool Watched() const { return false; }
  // fake_ is destroyed with the fixture, so the pointer must not outlive it.
  void TearDown() override { g_fake = nullptr; }

  // The snapshot length of 30 and the timeout of 1 are the values SetsUpTheHandleAsAsked expects
  // to reach the setters. The error text is dropped here, so a test that needs it calls pcap_open
  // itself.
  pcap_t* Open(const char* source, int flags) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    return entry_points_.pcap_open(source, 30, flags, 1, nullptr, errbuf);
  }

  FakeLibpcap fake_;
  SysfsFixture tree_;
  CaptureLibraryEntryPoints entry_points_;
};

// Resets both globals first, since another test may have left a length or an error in them. The
// null handle does no harm because FakeSend ignores it.
TEST_F(LibpcapShimTest, SendsAndClosesThroughLibpcapItself) {
  g_sent_lengths.clear();
  g_send_error = 0;
  const unsigned char frame[60] = {};
  EXPECT_EQ(entry_points_.pcap_sendpacket(nullptr, frame, 60), 0);
  EXPECT_EQ(g_sent_lengths, std::vector<int>{60});
  // Closing needs nothing from the shim, so the entry point is the very function that was
  // installed, not a wrapper around it.
  EXPECT_EQ(entry_points_.pcap_close, &FakeClose);
}

// Why the kernel refused the latest send, for the operator: kept from
// libpcap's refusal, and forgotten once a send goes through.
TEST_F(LibpcapShimTest, KeepsTheErrorOfARefusedSend) {
  const unsigned char frame[60] = {};
  g_send_error = ENOBUFS;
  EXPECT_EQ(entry_points_.pcap_sendpacket(nullptr, frame, 60), -1);
  EXPECT_EQ(LastSendError(), ENOBUFS);
  // A second, different error shows that the latest refusal replaces the earlier one rather than
  // the first being kept.
  g_send_error = ENETDOWN;
  EXPECT_EQ(entry_points_.pcap_sendpacket(nullptr, frame, 60), -1);
  EXPECT_EQ(LastSendError(), ENETDOWN);
  g_send_error = 0;
  EXPECT_EQ(entry_points_.pcap_sendpacket(nullptr, frame, 60), 0);
  EXPECT_EQ(LastSendError(), 0);
}

// A null list gives an empty vector, so an empty listing can be compared like the others.
std::vector<std::string> Names(const pcap_if_t* list) {
  std::vector<std::string> names;
  for (const pcap_if_t* device = list; device != nullptr; device = device->next) {
    names.push_back(device->name);
  }
  return names;
}

// Needs a description on each device: building a std::string from a null pointer is undefined.
std::vector<std::string> Descriptions(const pcap_if_t* list) {
  std::vector<std::string> descriptions;
  for (const pcap_if_t* device = list; device != nullptr; device = device->next) {
    descriptions.push_back(device->description);
  }
  return descriptions;
}

// Builds a link as the dump would report it. A link with a device gets the bus "usb", which
// KeepsWhatTheDumpSaidOfEachListedLink reads back; one without keeps the field's default.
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
  uint8_t bytes[6];
  // The address is taken only when all six bytes were read: "02:00:00:05:00:ab" gives 6
  // conversions and a last byte of 0xab, while "" gives none. A partial read would leave some of
  // `bytes` uninitialised, so the link then keeps no address.
  if (std::sscanf(address, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &bytes[0], &bytes[1], &bytes[2],
                  &bytes[3], &bytes[4], &bytes[5]) == 6) {
    link.address.assign(bytes, sizeof bytes);
  }
  return link;
}

// `list` starts as null, so a failed listing that writes nothing yields null and not a stray
// pointer.
pcap_if_t* List(const CaptureLibraryEntryPoints& entry_points, int* result) {
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  *result = entry_points.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf);
  return list;
}

// Every link of the dump, in the dump's order, named by its index: the
// alias is the dump's own, and only a link with a device behind it is
// looked up in sysfs.
TEST_F(LibpcapShimTest, ListsEveryLinkOfTheDumpByIndexWithDescriptions) {
  // The indexes run 1, 12, 3 on purpose: a listing sorted by index or by name would come out in
  // another order and fail. The alias of link 12 also differs from the "stale alias" that SetUp
  // put in sysfs, so the description shows which of the two was read.
  fake_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                 Link(12, "VardolinPelorn1", "VardolinPelorn demo", "02:00:00:05:00:ab", false),
                 Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  int result = -1;
  const pcap_if_t* list = List(entry_points_, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(fake_.dumps, 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"{1}", "{12}", "{3}"}));
  EXPECT_EQ(
      Descriptions(list),
      (std::vector<std::string>{"lo", "VardolinPelorn1 (VardolinPelorn demo)",
                                "usb0 Maker Product Remote NDIS based Internet Sharing Device"}));
}

// libpcap's pseudo-devices are not links: a link an operator named like
// one is listed once, as the link it is.
TEST_F(LibpcapShimTest, ListsALinkNamedLikeAPseudoDeviceOnce) {
  // "any" and "nflog" are also names libpcap gives its own devices. Listing the links as "{7}" and
  // "{8}" keeps them distinct, because a source without braces such as "any" opens libpcap's
  // device instead.
  fake_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                 Link(7, "any", "USB VardolinPelorn T1S port", "02:00:00:05:00:07", false),
                 Link(8, "nflog", "USB VardolinPelorn T1S port", "02:00:00:05:00:08", false)};
  int result = -1;
  const pcap_if_t* list = List(entry_points_, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"{1}", "{7}", "{8}"}));
  EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"lo", "any (USB VardolinPelorn T1S port)",
                                                          "nflog (USB VardolinPelorn T1S port)"}));
}

// The labels read what the listing was told: the address of that moment,
// whatever the link says later.
TEST_F(LibpcapShimTest, KeepsWhatTheDumpSaidOfEachListedLink) {
  fake_.links = {Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false),
                 Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  int result = -1;
  List(entry_points_, &result);
  ASSERT_EQ(result, 0);
  // Changes the dump's answer without listing again. The last byte must still read 0xab below, not
  // 0xff.
  fake_.links[0] = Link(12, "VardolinPelorn1", "", "02:00:00:ff:ff:ff", false);
  const LinkFacts* adapter = ListedLink(12);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->name, "VardolinPelorn1");
  ASSERT_EQ(adapter->address.size(), 6u);
  EXPECT_EQ(adapter->address.data()[5], 0xab);
  ASSERT_NE(ListedLink(3), nullptr);
  EXPECT_EQ(ListedLink(3)->parent_bus, "usb");
  // Neither index was in the dump, so null here means "not listed", even though the listing itself
  // succeeded.
  EXPECT_EQ(ListedLink(4), nullptr);
  EXPECT_EQ(ListedLink(0), nullptr);
}

// The USB device behind each listed link is the one of that moment, read in
// the walk that built its description: a replugged adapter must show it
// again.
TEST_F(LibpcapShimTest, KeepsTheUsbDeviceBehindEachListedLink) {
  tree_.UsbIdentity("1", "a4a2", "0123456789");
  fake_.links = {Link(12, "VardolinPelorn1", "", "02:00:00:05:00:ab", false),
                 Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  int result = -1;
  List(entry_points_, &result);
  ASSERT_EQ(result, 0);
  // Rewrites the serial after the listing: a lookup that went back to sysfs when asked would
  // answer "changed later" instead of the recorded number.
  tree_.File("devices/pci0000:00/0000:00:14.0/usb1/1-2/serial", "changed later\n");
  const UsbDevice* usb = ListedUsbDevice(3);
  ASSERT_NE(usb, nullptr);
  EXPECT_TRUE(usb->on_usb);
  EXPECT_EQ(usb->vendor_id, "0525");
  EXPECT_EQ(usb->product_id, "a4a2");
  EXPECT_EQ(usb->serial, "0123456789");
  EXPECT_EQ(usb->manufacturer, "Maker");
  EXPECT_EQ(usb->product, "Product");
  // Link 12 was listed but has no device, which is told by on_usb being false; index 4 was not
  // listed at all, which is told by null. Callers must keep the two apart.
  ASSERT_NE(ListedUsbDevice(12), nullptr);
  EXPECT_FALSE(ListedUsbDevice(12)->on_usb);
  EXPECT_EQ(ListedUsbDevice(4), nullptr);
}

TEST_F(LibpcapShimTest, ListsNoDevices) {
  // The list starts out pointing at a leftover device, so the null below proves that an empty
  // listing writes the result. An empty listing is a success, unlike one that could not be read.
  pcap_if_t stale{};
  pcap_if_t* list = &stale;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  ASSERT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(LibpcapShimTest, FailsWhenTheLinksCannotBeRead) {
  // A link is on offer although the dump fails, so a shim that ignored the failure and read the
  // links anyway would have something to list.
  fake_.links = {Link(1, "lo", "", "", false)};
  fake_.dump_fails = true;
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf), -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_NE(errbuf[0], 0);
}

// Under a ulimit -n that the open files fill, a USB adapter's description
// cannot be read: the listing fails rather than say there is no adapter.
TEST_F(LibpcapShimTest, FailsWhenTheDevicesCannotBeDescribedForWantOfFiles) {
  fake_.links = {Link(1, "lo", "", "00:00:00:00:00:00", false, ARPHRD_LOOPBACK),
                 Link(3, "usb0", "", "02:00:00:05:00:03", true)};
  // Runs in a child process, so the exhausted file limit cannot reach the tests that follow. A
  // failed expectation in the child would not be seen by the parent, so the result travels as the
  // exit code: 0 only when the listing answered -1 and left the list null.
  EXPECT_EXIT(
      {
        OpenNoMoreFiles();
        pcap_if_t* list = nullptr;
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        const int result =
            entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &list, errbuf);
        std::_Exit(result == -1 && list == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A remote source, no source and no place for the result are each refused, and the count of 0
// dumps shows that this happens before the links are read.
TEST_F(LibpcapShimTest, KnowsOnlyTheLocalSource) {
  pcap_if_t* list = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex("rpcap://host:2002/", nullptr, &list, errbuf), -1);
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex(nullptr, nullptr, &list, errbuf), -1);
  EXPECT_EQ(entry_points_.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, nullptr, errbuf), -1);
  EXPECT_EQ(fake_.dumps, 0);
}

// What one set of open flags must turn into: the value given to the promiscuous setter, and
// whether immediate mode is asked for. `label` becomes part of the test's name, so it may hold
// only letters, digits and underscores and must be unique in its suite.
struct FlagsCase {
  const char* label;
  int flags;
  int promisc;
  bool immediate;
};

class LibpcapShimFlagsTest : public LibpcapShimTest,
                             public testing::WithParamInterface<FlagsCase> {};

// No listing is made first: the index in braces is resolved through the naming when the open is
// made.
TEST_P(LibpcapShimFlagsTest, SetsUpTheHandleAsAsked) {
  EXPECT_EQ(Open("{3}", GetParam().flags), kHandle);
  EXPECT_EQ(fake_.created, std::vector<std::string>{"usb0"});
  EXPECT_EQ(fake_.snaplens, std::vector<int>{30});
  EXPECT_EQ(fake_.promiscs, std::vector<int>{GetParam().promisc});
  EXPECT_EQ(fake_.timeouts, std::vector<int>{1});
  // The two modes differ: the promiscuous setter is called either way, with 0 or 1, but the
  // immediate one is called only when its flag is given, so without it the list is empty.
  EXPECT_EQ(fake_.immediates, GetParam().immediate ? std::vector<int>{1} : std::vector<int>{});
  EXPECT_EQ(fake_.activations, 1);
  EXPECT_TRUE(fake_.closed.empty());
}

// Besides the combined flags and none, each flag is tried alone, so a mix-up between two of them
// shows. PCAP_OPENFLAG_NOCAPTURE_LOCAL on its own must change neither setter: promiscuous stays 0
// and immediate mode is not asked for.
INSTANTIATE_TEST_SUITE_P(
    Flags, LibpcapShimFlagsTest,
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

INSTANTIATE_TEST_SUITE_P(Sources, LibpcapShimSourceTest,
                         testing::Values(SourceCase{"index", "{12}", "VardolinPelorn1"},
                                         SourceCase{"npcap_style", "rpcap://{3}", "usb0"},
                                         SourceCase{"libpcap_own_name", "any", "any"},
                                         SourceCase{"libpcap_own_name_npcap_style", "rpcap://nflog",
                                                    "nflog"}),
                         [](const testing::TestParamInfo<SourceCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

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
  // Calls the entry point directly because Open throws away the error text, which must not be
  // empty here.
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  EXPECT_EQ(entry_points_.pcap_open(GetParam().source, 30, 25, 1, nullptr, errbuf), nullptr);
  EXPECT_TRUE(fake_.created.empty());
  EXPECT_NE(errbuf[0], 0);
}

// "{9}" is well formed but no interface has that index. The others are malformed and must not be
// repaired: "{03}" read as a number would open usb0, and "{usb0}" names an interface that does
// exist.
INSTANTIATE_TEST_SUITE_P(
    Sources, LibpcapShimRefusedSourceTest,
    testing::Values(RefusedSourceCase{"deleted_interface", "{9}"},
                    RefusedSourceCase{"deleted_interface_npcap_style", "rpcap://{9}"},
                    RefusedSourceCase{"interface_name_in_braces", "{usb0}"},
                    RefusedSourceCase{"zero", "{0}"}, RefusedSourceCase{"leading_zero", "{03}"},
                    RefusedSourceCase{"empty_braces", "{}"}),
    [](const testing::TestParamInfo<RefusedSourceCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct ChangeCase {
  const char* label;
  std::function<void(std::map<uint32_t, std::string>*)> change;
  OpenStep step;
};

class LibpcapShimChangeTest : public LibpcapShimTest,
                              public testing::WithParamInterface<ChangeCase> {};

// While libpcap opens usb0 by name, its name may pass to another interface
// or to none: the handle is then closed rather than sent on.
TEST_P(LibpcapShimChangeTest, ClosesAHandleWhoseNameLeftTheIndex) {
  // The change takes effect after the name was looked up and before the shim checks it again,
  // which is the gap this test is about.
  fake_.during_activation = [this] { GetParam().change(&fake_.interfaces); };
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(fake_.created, std::vector<std::string>{"usb0"});
  EXPECT_EQ(fake_.closed, std::vector<pcap_t*>{kHandle});
  EXPECT_EQ(LastOpen().step, GetParam().step);
  // The outcome keeps the index and the name the open used, even where neither exists any more
  // after the change.
  EXPECT_EQ(LastOpen().index, 3u);
  EXPECT_EQ(LastOpen().name, "usb0");
}

// What index 3 answers after the change decides the step. With "usb9" there the link still exists,
// so it was renamed; with nothing there it has left, and that holds even when another interface
// has taken the name usb0.
INSTANTIATE_TEST_SUITE_P(
    Changes, LibpcapShimChangeTest,
    testing::Values(ChangeCase{"deleted",
                               [](std::map<uint32_t, std::string>* links) { links->erase(3); },
                               OpenStep::kLinkLeft},
                    ChangeCase{"renamed",
                               [](std::map<uint32_t, std::string>* links) { (*links)[3] = "usb9"; },
                               OpenStep::kRenamed},
                    ChangeCase{"name_taken_by_another",
                               [](std::map<uint32_t, std::string>* links) {
                                 // Index 3 goes before 14 takes its name, so usb0 never belongs to
                                 // two interfaces and a lookup by name now answers 14.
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

class LibpcapShimActivateTest : public LibpcapShimTest,
                                public testing::WithParamInterface<ActivateCase> {};

// The sign of the status decides: 0 and the positive warnings keep the handle, while a negative
// value closes it and returns null.
TEST_P(LibpcapShimActivateTest, KeepsTheHandleUnlessActivationFailed) {
  fake_.activate_result = GetParam().status;
  pcap_t* handle = Open("{3}", 25);
  EXPECT_EQ(LastOpen().step, GetParam().step);
  // A warning is not passed on: activation answering 2 still leaves a status of 0. A failure keeps
  // its value whatever the step, so -5 is recorded along with kLinkLeft.
  EXPECT_EQ(LastOpen().status, GetParam().opened ? 0 : GetParam().status);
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

// With no handle there is nothing to activate or to close. A null from creation brings no status
// either, so the outcome carries the general kPcapError.
TEST_F(LibpcapShimTest, AnswersNothingWhenTheHandleCannotBeCreated) {
  fake_.create_fails = true;
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(fake_.activations, 0);
  EXPECT_TRUE(fake_.closed.empty());
  EXPECT_EQ(LastOpen().step, OpenStep::kRefused);
  EXPECT_EQ(LastOpen().status, kPcapError);
}

// By now the handle exists, so giving up must close it, exactly once and without activating it.
// The setter's own value, -4, is what the outcome reports.
TEST_F(LibpcapShimTest, ClosesTheHandleWhenASettingIsRefused) {
  fake_.setter_result = -4;  // PCAP_ERROR_ACTIVATED
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(fake_.activations, 0);
  EXPECT_EQ(fake_.closed, std::vector<pcap_t*>{kHandle});
  EXPECT_EQ(LastOpen().step, OpenStep::kRefused);
  EXPECT_EQ(LastOpen().status, -4);
}

// Each open's outcome is its own: one that opened after one that failed
// leaves nothing of the failure.
TEST_F(LibpcapShimTest, EachOpenTellsItsOwnOutcome) {
  fake_.activate_result = kPcapInterfaceNotUp;
  EXPECT_EQ(Open("{3}", 25), nullptr);
  EXPECT_EQ(LastOpen().step, OpenStep::kRefused);
  fake_.activate_result = 0;
  // Opens another interface than the failed attempt did, so a leftover index 3, name "usb0" or
  // status -9 would show in the checks below.
  EXPECT_EQ(Open("{12}", 25), kHandle);
  EXPECT_EQ(LastOpen().step, OpenStep::kOpened);
  EXPECT_EQ(LastOpen().status, 0);
  EXPECT_EQ(LastOpen().index, 12u);
  EXPECT_EQ(LastOpen().name, "VardolinPelorn1");
}

// One answer of the watch before the open and one after it, with what the shim must make of them.
// `opened_name` may be null only where `adapter_links` has no entry for 3, as the test looks that
// entry up otherwise.
struct WatchedCase {
  const char* label;
  std::map<uint32_t, uint32_t> adapter_links;  // listed -> link now
  bool still_after_activation;
  const char* opened_name;  // nullptr: nothing is opened
  bool handle_kept;
  OpenStep step;  // what the open met, as the cause is told from it
};

// The shims with the watch's questions answered by the fake.
class LibpcapShimWatchingTest : public LibpcapShimTest {
 protected:
  bool Watched() const override { return true; }
};

class LibpcapShimWatchedTest : public LibpcapShimWatchingTest,
                               public testing::WithParamInterface<WatchedCase> {};

// The listed adapter is usb0 (index 3). Whatever holds index 3 now is opened
// only while the watch says it is still the adapter's link; a replugged
// adapter is opened under its new index.
TEST_P(LibpcapShimWatchedTest, OpensOnlyTheLinkTheWatchVouchesFor) {
  // Index 15 is where a replugged adapter turns up. Index 3 keeps the name usb0 in these cases, so
  // a shim that trusted the name lookup alone would open it even when the watch says the adapter
  // is gone.
  fake_.interfaces[15] = "usb1";
  fake_.adapter_links = GetParam().adapter_links;
  fake_.still_adapter_link = GetParam().still_after_activation;
  pcap_t* handle = Open("{3}", 25);
  EXPECT_EQ(handle, GetParam().handle_kept ? kHandle : nullptr);
  EXPECT_EQ(LastOpen().step, GetParam().step);
  EXPECT_EQ(LastOpen().listed, 3u);
  // With no link to open, the shim must stop after its first question. Returning here also keeps
  // at(3) below from throwing on the empty map.
  if (GetParam().opened_name == nullptr) {
    EXPECT_TRUE(fake_.created.empty());
    EXPECT_EQ(fake_.watch_questions, std::vector<std::string>{"link of 3 after 0 activations"});
    return;
  }
  EXPECT_EQ(fake_.created, std::vector<std::string>{GetParam().opened_name});
  const uint32_t link = GetParam().adapter_links.at(3);
  // The watch is asked twice, once before the open and once after activation, because the link can
  // leave in between. For a replugged adapter the second question carries the new index: "still 3
  // on 15 after 1 activations".
  EXPECT_EQ(fake_.watch_questions, (std::vector<std::string>{"link of 3 after 0 activations",
                                                             "still 3 on " + std::to_string(link) +
                                                                 " after 1 activations"}));
  EXPECT_EQ(fake_.closed,
            GetParam().handle_kept ? std::vector<pcap_t*>{} : std::vector<pcap_t*>{kHandle});
}

// In the case where another link holds the index, the true for `still_after_activation` plays no
// part, since the shim gives up before it would ask.
INSTANTIATE_TEST_SUITE_P(
    Links, LibpcapShimWatchedTest,
    testing::Values(
        WatchedCase{"listed_link_still_there", {{3, 3}}, true, "usb0", true, OpenStep::kOpened},
        WatchedCase{"listed_link_left_its_index_held_by_another",
                    {},
                    true,
                    nullptr,
                    false,
                    OpenStep::kAdapterNotFound},
        WatchedCase{
            "plugged_back_under_a_new_index", {{3, 15}}, true, "usb1", true, OpenStep::kOpened},
        WatchedCase{
            "left_while_it_was_opened", {{3, 3}}, false, "usb0", false, OpenStep::kLinkLeft},
        WatchedCase{"plugged_back_and_left_while_opened",
                    {{3, 15}},
                    false,
                    "usb1",
                    false,
                    OpenStep::kLinkLeft}),
    [](const testing::TestParamInfo<WatchedCase>& param_info) {
      return std::string(param_info.param.label);
    });

// libpcap's own devices are no links: the watch is not asked about them.
TEST_F(LibpcapShimWatchingTest, AsksTheWatchNothingForALibpcapDevice) {
  // adapter_links is empty here, so a shim that did ask would be told there is no such adapter and
  // could not return the handle.
  EXPECT_EQ(Open("any", 25), kHandle);
  EXPECT_TRUE(fake_.watch_questions.empty());
}

}  // namespace
