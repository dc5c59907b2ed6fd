// The capture library the program calls on Linux. Debian's libpcap has
// neither pcap_findalldevs_ex nor pcap_open, the two Npcap entry points the
// program calls, so all four are supplied here: the device list comes from
// the kernel's own list of links (one rtnetlink dump), each link named by
// its interface index between braces, "{7}" (the Linux counterpart of the
// GUID in an Npcap device name), and described by what it is; libpcap only
// opens the adapter and sends. One object holds what the entry points stand
// on: its parts (capture_parts.h), the listing's record of each adapter, the
// search for a replugged adapter. What an open and a send meet is written,
// as it happens, into the attempt the Save in progress hands in (Attend).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "capture_library.h"
#include "hardware_address.h"
#include "platform/linux/adapter_links.h"
#include "platform/linux/capture_parts.h"
#include "platform/platform.h"

// 7 -> "{7}": the name the listing gives the link with index 7. An
// interface's name can change while the program runs (udev renames a
// freshly plugged adapter, an operator runs `ip link set name`); its index
// stays until the interface is gone, and the link watch (link_watch.h)
// hears of the adapter's departure before a link given its index could be
// taken for it.
std::string DeviceNameOfIndex(uint32_t index);

// The same name written into `name`, which holds kDeviceNameBytes: answers
// its length, the terminating zero not counted.
constexpr size_t kDeviceNameBytes = sizeof "{4294967295}";
size_t WriteDeviceName(uint32_t index, char* name);

// The interface index a capture source names: "{7}" or, written the Npcap
// way, "rpcap://{7}" -> 7. 0 for anything else; only the decimal digits
// that DeviceNameOfIndex writes count, so that each index has exactly one
// name. Read once, where a device comes in; everything below takes the
// index.
uint32_t IndexOfDeviceName(const char* source);

// The link's hardware address when it is an Ethernet link with a six-byte
// one; false otherwise, with `address` untouched. A loopback's six zero
// bytes, or a tunnel's absent address, would only mislabel the adapter.
bool EthernetAddressOf(const LinkFacts& link, HardwareAddress* address);

// libpcap's status values that tell a refusal's cause (pcap/pcap.h).
constexpr int kPcapError = -1;
constexpr int kPcapNoSuchDevice = -5;
constexpr int kPcapPermissionDenied = -8;
constexpr int kPcapInterfaceNotUp = -9;

class LinuxCaptureLibrary : private LinkSink {
 public:
  // Built on `libpcap`, `kernel`, `sysfs` and `socket`, which outlive it.
  LinuxCaptureLibrary(Libpcap* libpcap, Kernel* kernel, Sysfs* sysfs, SendSocket* socket);
  // The device lists handed out live as long as the library, which the
  // program never destroys: it never releases a list, and none is for
  // pcap_freealldevs (its records lie in the library's blocks).
  ~LinuxCaptureLibrary() override;
  LinuxCaptureLibrary(const LinuxCaptureLibrary&) = delete;
  LinuxCaptureLibrary& operator=(const LinuxCaptureLibrary&) = delete;

  // pcap_findalldevs_ex for the local source "rpcap://": every link of the
  // kernel's dump, in its order, and nothing else (libpcap's pseudo-devices,
  // any, nflog, usbmon..., are not links, so a link an operator named "any"
  // is listed once, as itself). -1 when the links cannot be read, or when a
  // USB device's own words could not be read for want of files or memory:
  // a list that could say "no adapter" falsely is no list.
  int ListDevices(const char* source, pcap_if_t** devices, char* errbuf);

  // pcap_open. libpcap opens by name, so the name is looked up for the
  // index the operator's adapter has now, and the same name is asked after
  // activation: when it names the same index before and after, the handle is
  // on that link (only two renames within the few system calls of the open,
  // one away and one back, could slip between the questions). An index is a
  // link's only while the link exists, so the kernel's announcements are
  // read before the open and again after it: a link that merely holds the
  // listed adapter's index after it left is never the one opened; the
  // adapter plugged back in is opened under its new index.
  pcap_t* Open(const char* source, int snaplen, int flags, int read_timeout_ms, char* errbuf);

  // pcap_sendpacket: libpcap's own send; the errno of a refusal goes into
  // the attempt attended.
  int SendPacket(pcap_t* handle, const unsigned char* frame, int length);

  // pcap_close.
  void Close(pcap_t* handle);

  // What the latest listing recorded of the adapter it listed as "{listed}",
  // written to `listing`; false, with `listing` untouched, for an index it
  // did not list as an adapter. Only adapters are kept: the program opens
  // nothing else, and a record of every link would outweigh the listing.
  // The record keeps no alias: the description holds it.
  bool Listed(uint32_t listed, ListedLink* listing) const;

  // The address a label shows: the one the link had when it was listed,
  // where it is an Ethernet link with a six-byte one. False with `address`
  // untouched otherwise.
  bool HardwareAddressOf(uint32_t listed, HardwareAddress* address) const;

  // What the entry points meet from now on is written into `attempt`
  // (null: nowhere): the open's outcome, the send's error, and, at each
  // ReadLinkState after a send, the socket's word on the frame.
  void Attend(SaveAttempt* attempt);

  // The state of the link the handle was opened on, read after the
  // announcements: one that left in the meantime is gone, whatever now holds
  // its index, and a replugged adapter is no concern of a handle on the old.
  // False when the system cannot tell. After a send of the attempt attended,
  // the sending socket's word on the frame is read first, into the attempt:
  // a frame the socket has seen reach the driver is then in the counts read
  // after it.
  bool ReadLinkState(uint32_t listed, LinkState* state);

  // The search an open makes for the adapter listed as `listed`
  // (AdapterLinks::LinkOf), the link it was last found on while that has
  // not left, and why the last search found none.
  uint32_t FindAdapter(uint32_t listed);
  uint32_t LinkInUse(uint32_t listed);
  AdapterMiss Miss(uint32_t listed) const;

  Kernel& kernel() { return *kernel_; }

 private:
  // What the listing keeps of an adapter: of its facts, those a label, a
  // replugged adapter's search and a failed Save's words read.
  // Its texts lie in the list's blocks, after its device's description.
  struct KeptLink {
    const char* name = "";
    const char* parent_bus = "";
    uint32_t index = 0;
    // 1 + the place of its USB device in usb_devices; 0 when sysfs showed
    // none behind it.
    uint32_t usb = 0;
    uint16_t hardware_type = 0;
    bool has_parent_device = false;
    bool parent_reported = false;
    bool frees_when_taken = false;
    LinkAddress address;
    LinkAddress permanent_address;
  };
  // The kept records of one listing, swapped in once it is whole.
  struct Kept {
    std::deque<KeptLink> links;
    std::deque<UsbDevice> usb_devices;
    bool in_order = true;  // the links came in rising index order
  };

  // The listing's reading of the dump, link by link (LinkSink): nothing
  // listed yet, and a try of the dump beginning.
  void StartListing();
  void Begin() override;
  void Take(const LinkFacts& link) override;
  // Room for `bytes` of the device list being built, from the blocks the
  // list lives in; null when memory ran out.
  void* ListRoom(size_t bytes);
  // Frees the blocks from `first` on: those of a list never handed out.
  void FreeBlocksFrom(size_t first);
  const KeptLink* KeptOf(uint32_t listed) const;

  pcap_t* Failed(OpenStep step, int status, int error = 0);
  pcap_t* Fail(pcap_t* handle, char* errbuf, const char* what, const std::string& device,
               int status, OpenStep step = OpenStep::kRefused, int error = 0);

  Libpcap* libpcap_;
  Kernel* kernel_;
  Sysfs* sysfs_;
  SendSocket* socket_;
  AdapterLinks adapter_links_;
  // The latest whole listing's adapters, by index.
  Kept kept_;
  // Every device list handed out lives in these blocks, each record with its
  // texts right after it: one allocation for many links, and none freed
  // before the library.
  std::vector<void*> blocks_;
  // The listing under way: the blocks it began at, the room left in the
  // last, where its next record goes, and what it met.
  size_t listing_blocks_ = 0;
  unsigned char* room_ = nullptr;
  size_t room_left_ = 0;
  pcap_if_t* first_ = nullptr;
  pcap_if_t** next_ = &first_;
  bool ran_short_ = false;
  bool out_of_memory_ = false;
  Kept listing_;
  // The description being written, its room kept from link to link.
  std::string description_;
  // The attempt of the Save under way, where one is attended; else a place
  // that nothing reads.
  SaveAttempt* attempt_ = &unattended_;
  SaveAttempt unattended_;
  // The socket of the handle that sent the attended attempt's frame; -1
  // before its send.
  int sent_on_ = -1;
};

// Npcap's four entry points onto `library`, which lives for the rest of the
// run. They are plain C entry points without a context argument, so they
// reach the library through the one pointer set here.
CaptureLibraryEntryPoints EntryPointsOnto(LinuxCaptureLibrary* library);
