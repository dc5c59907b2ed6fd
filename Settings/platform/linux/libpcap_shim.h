// Debian's libpcap has neither pcap_findalldevs_ex nor pcap_open, the two
// Npcap entry points the program calls. The Linux layer supplies both: the
// device list comes from the kernel's own list of links (one rtnetlink
// dump), with names carrying each link's index in braces (see
// device_name.h) and descriptions that say what each link is; libpcap
// itself only opens the adapter and sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_library.h"
#include "platform/linux/interface_description.h"
#include "platform/linux/link_query.h"

// The libpcap functions the shims are built on, as loaded from the library.
struct LibpcapFunctions {
  pcap_t* (*create)(const char* source, char* errbuf) = nullptr;
  int (*set_snaplen)(pcap_t* handle, int snaplen) = nullptr;
  int (*set_promisc)(pcap_t* handle, int promisc) = nullptr;
  int (*set_timeout)(pcap_t* handle, int timeout_ms) = nullptr;
  int (*set_immediate_mode)(pcap_t* handle, int immediate) = nullptr;
  int (*activate)(pcap_t* handle) = nullptr;
  PcapSendPacketFn sendpacket = nullptr;
  PcapCloseFn close = nullptr;
};

// How interface names and indexes are told one from the other, as the kernel
// answers at the moment of asking.
struct InterfaceNaming {
  // The name the interface with `index` has now; empty when none has it.
  std::string (*name_of_index)(uint32_t index) = nullptr;
  // The index of the interface named `name` now; 0 when none is.
  uint32_t (*index_of_name)(const char* name) = nullptr;
  // The index of the link that is, now, the adapter listed under `listed`;
  // 0 when it is gone. Unset: the listed index itself, for as long as it
  // names a link.
  uint32_t (*link_of_listed)(uint32_t listed) = nullptr;
  // True while `index`, answered by link_of_listed, still is that adapter's
  // link. Unset: always.
  bool (*still_link_of_listed)(uint32_t listed, uint32_t index) = nullptr;
};

// The kernel's own answers (if_indextoname, if_nametoindex), and the link
// watch's (native_adapter_links.h).
InterfaceNaming KernelInterfaceNaming();

// Every link of the namespace at one moment, in the order to list them;
// false when they cannot be read (DumpLinks).
using LinkDump = bool (*)(std::vector<LinkFacts>* links);

// Makes the shims call `functions`, list the links `dump_links` answers,
// describe them from the sysfs tree at `sysfs_root` and tell names from
// indexes through `naming`, and answers the four entry points for the
// program. The functions must all be there; they stay in use for the rest
// of the run.
CaptureLibraryEntryPoints InstallLibpcapShims(const LibpcapFunctions& functions,
                                              const std::string& sysfs_root,
                                              const InterfaceNaming& naming,
                                              LinkDump dump_links = DumpLinks);

// What the latest listing recorded of the link it listed as "{index}", as
// the kernel told it at that moment; null for an index it did not list.
const LinkFacts* ListedLink(uint32_t index);

// The USB device the latest listing saw behind the link it listed as
// "{index}" (on_usb false when none); null for an index it did not list.
const UsbDevice* ListedUsbDevice(uint32_t index);

// libpcap's status values that tell a refusal's cause (pcap/pcap.h).
constexpr int kPcapError = -1;
constexpr int kPcapNoSuchDevice = -5;
constexpr int kPcapPermissionDenied = -8;
constexpr int kPcapInterfaceNotUp = -9;

// What the latest pcap_open of the shims met: the cause of an open that
// failed is told from it, not from another look that may find otherwise.
enum class OpenStep {
  kOpened,           // the handle was given
  kAdapterNotFound,  // the adapter's link left and the adapter is not back
  kLinkLeft,         // the link left while it was being opened
  kRenamed,          // its name came to name another link, or none, meanwhile
  kNoSuchIndex,      // the source names an index no listed link had
  kRefused,          // libpcap refused to create or set up the handle: see `status`
};

struct OpenOutcome {
  OpenStep step = OpenStep::kOpened;
  int status = 0;  // for kRefused: libpcap's PCAP_ERROR_* value
  // The system's error (errno) where the failing step gave one: EMFILE when
  // the process may open no more files, whatever the step.
  int error = 0;
  uint32_t listed = 0;  // the index the source names; 0 for libpcap's own devices
  uint32_t index = 0;   // the link it opened, or tried to; 0 when none
  std::string name;     // that link's name as the open used it
};

const OpenOutcome& LastOpen();

// The error the kernel gave the latest send libpcap refused (errno of its
// send(): ENOBUFS for a queue without room, ENETDOWN for a link that is
// down...); 0 when the latest send went through, or none was made, or the
// refusal came with no error.
int LastSendError();
