#include "platform/linux/libpcap_shim.h"

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/device_name.h"
#include "platform/linux/interface_description.h"
#include "platform/linux/native_adapter_links.h"

namespace {

// The shims are plain C entry points without a context argument, so what
// they are built on is held here, set once at start-up.
LibpcapFunctions g_libpcap;
std::string g_sysfs_root;
InterfaceNaming g_naming;
LinkDump g_dump_links = nullptr;
int g_last_send_error = 0;

void SetError(char* errbuf, const char* text) {
  if (errbuf != nullptr) std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", text);
}

// The device lists handed out, kept for the whole run: the program never
// releases a list. Held through pointers that are never destroyed, so the
// memory stays reachable until the process ends (and leak checkers see it
// so).
std::vector<pcap_if_t*>* const g_kept_lists = new std::vector<pcap_if_t*>;

// What the listing was told of each link it listed, by index: the labels
// show the address of that same moment, and a replugged adapter must show
// the same USB device.
struct ListedLinkRecord {
  LinkFacts link;
  UsbDevice usb;
};
std::unordered_map<uint32_t, ListedLinkRecord>* const g_listed_links =
    new std::unordered_map<uint32_t, ListedLinkRecord>;

// The list's records and texts are allocated with malloc, as libpcap
// allocates its own, so that the list stays one that pcap_freealldevs could
// release.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Every link, and nothing else: libpcap's pseudo-devices (any, nflog,
// usbmon...) are not links, so a link an operator named "any" is listed
// once, as itself.
int FindAllDevicesEx(const char* source, pcap_rmtauth* /*auth*/, pcap_if_t** alldevs,
                     char* errbuf) {
  // Only the local machine's devices exist here; there is no remote capture,
  // so an authentication record has nothing to apply to.
  if (alldevs == nullptr) {
    SetError(errbuf, "no place given for the device list");
    return -1;
  }
  if (source == nullptr || std::strcmp(source, kLocalCaptureSource) != 0) {
    SetError(errbuf, "only the local source rpcap:// is available");
    return -1;
  }
  std::vector<LinkFacts> links;
  if (!g_dump_links(&links)) {
    SetError(errbuf, "the kernel's list of network links could not be read");
    return -1;
  }
  g_listed_links->clear();
  g_listed_links->reserve(links.size());
  const InterfaceDescriber describer(g_sysfs_root);
  pcap_if_t* first = nullptr;
  pcap_if_t** next = &first;
  for (LinkFacts& link : links) {
    auto* device = static_cast<pcap_if_t*>(std::calloc(1, sizeof(pcap_if_t)));
    UsbDevice usb;
    char* name = CopyText(DeviceNameOfIndex(link.index));
    char* description = CopyText(describer.Describe(link, &usb));
    if (device == nullptr || name == nullptr || description == nullptr) {
      std::free(device);
      std::free(name);
      std::free(description);
      // What was built so far stays reachable, and is released with the
      // process.
      if (first != nullptr) g_kept_lists->push_back(first);
      SetError(errbuf, "out of memory while listing devices");
      return -1;
    }
    device->name = name;
    device->description = description;
    *next = device;
    next = &device->next;
    const uint32_t index = link.index;
    (*g_listed_links)[index] = ListedLinkRecord{std::move(link), std::move(usb)};
  }
  if (first != nullptr) g_kept_lists->push_back(first);
  // An adapter described without what its USB device says of itself might
  // be missed: a list that could say "no adapter" falsely is no list.
  if (describer.ran_short()) {
    g_listed_links->clear();
    SetError(errbuf, "too many open files or too little memory to describe the links");
    return -1;
  }
  *alldevs = first;
  return 0;
}

void SetErrorAbout(char* errbuf, const char* what, const std::string& device, int status) {
  if (errbuf != nullptr) {
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s on %s failed (status %d)", what, device.c_str(),
                  status);
  }
}

OpenOutcome g_last_open;

// The system's error for a step of the open that failed: its own errno when
// that tells a shortage, else whether the process could take one more file
// descriptor at all. A step may fail for want of one without saying so:
// glibc's if_indextoname, denied its socket, leaves the errno of a look
// into /proc after it.
int ErrorOfFailedStep(int error) {
  if (error == EMFILE || error == ENFILE || error == ENOMEM) return error;
  const int probe = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (probe >= 0) {
    close(probe);
    return error;
  }
  return errno == EMFILE || errno == ENFILE ? errno : error;
}

pcap_t* Failed(OpenStep step, int status, int error = 0) {
  g_last_open.step = step;
  g_last_open.status = status;
  g_last_open.error = error;
  return nullptr;
}

pcap_t* Fail(pcap_t* handle, char* errbuf, const char* what, const std::string& device, int status,
             OpenStep step = OpenStep::kRefused, int error = 0) {
  SetErrorAbout(errbuf, what, device, status);
  g_libpcap.close(handle);
  return Failed(step, status, error);
}

// The link that is the listed adapter now: the one it was listed as, or the
// adapter plugged back in; 0 when neither is there.
uint32_t LinkOfListed(uint32_t listed) {
  return g_naming.link_of_listed != nullptr ? g_naming.link_of_listed(listed) : listed;
}

bool StillLinkOfListed(uint32_t listed, uint32_t index) {
  return g_naming.still_link_of_listed == nullptr || g_naming.still_link_of_listed(listed, index);
}

// libpcap opens by name, so the name is looked up for the index the
// operator's adapter has now, and the same name is asked after activation:
// when it names the same index before and after, the handle is on that link
// (only two renames within the few system calls of the open, one away and
// one back, could slip between the questions). An index is a link's only
// while the link exists, so the kernel's announcements are read before the
// open and again after it: a link that merely holds the listed adapter's
// index after it left is never the one opened.
pcap_t* Open(const char* source, int snaplen, int flags, int read_timeout_ms,
             pcap_rmtauth* /*auth*/, char* errbuf) {
  std::string name;
  const uint32_t listed = IndexOfDeviceName(source);
  const uint32_t index = listed != 0 ? LinkOfListed(listed) : 0;
  g_last_open = OpenOutcome{};
  g_last_open.listed = listed;
  g_last_open.index = index;
  if (listed != 0) {
    if (index == 0) {
      SetErrorAbout(errbuf, "finding the adapter's link", DeviceNameOfIndex(listed), -1);
      return Failed(OpenStep::kAdapterNotFound, -1);
    }
    // The kernel's name of an index is asked through a socket: one the
    // process may not open says nothing of the link.
    errno = 0;
    name = g_naming.name_of_index(index);
    if (name.empty()) {
      const int error = ErrorOfFailedStep(errno);
      SetErrorAbout(errbuf, "finding the interface", DeviceNameOfIndex(index), -1);
      return Failed(OpenStep::kLinkLeft, -1, error);
    }
  } else if (NamesAnIndex(source)) {
    SetError(errbuf, "no interface has that index");
    return Failed(OpenStep::kNoSuchIndex, -1);
  } else {
    // One of libpcap's own devices, named as libpcap named it.
    name = LibpcapNameOfSource(source);
  }
  g_last_open.name = name;
  errno = 0;
  pcap_t* handle = g_libpcap.create(name.c_str(), errbuf);
  if (handle == nullptr) return Failed(OpenStep::kRefused, kPcapError, ErrorOfFailedStep(errno));

  int status = g_libpcap.set_snaplen(handle, snaplen);
  if (status != 0) return Fail(handle, errbuf, "setting the snapshot length", name, status);
  status = g_libpcap.set_promisc(handle, (flags & PCAP_OPENFLAG_PROMISCUOUS) != 0 ? 1 : 0);
  if (status != 0) return Fail(handle, errbuf, "setting promiscuous mode", name, status);
  status = g_libpcap.set_timeout(handle, read_timeout_ms);
  if (status != 0) return Fail(handle, errbuf, "setting the read time-out", name, status);
  // Npcap's "maximum responsiveness" hands each packet over at once, which is
  // libpcap's immediate mode.
  if ((flags & PCAP_OPENFLAG_MAX_RESPONSIVENESS) != 0) {
    status = g_libpcap.set_immediate_mode(handle, 1);
    if (status != 0) return Fail(handle, errbuf, "setting immediate mode", name, status);
  }
  // PCAP_OPENFLAG_NOCAPTURE_LOCAL (not to capture what this host sends) has
  // no libpcap counterpart on Linux. It concerns capturing only, and the
  // handle is used only to send, so it is left out.

  // Warnings (positive) leave a working handle: promiscuous mode refused, for
  // one, does not stop sending.
  // libpcap's refusal leaves the system's error of the step it failed at.
  errno = 0;
  status = g_libpcap.activate(handle);
  if (status < 0) {
    const int error = ErrorOfFailedStep(errno);
    const OpenStep step = status == kPcapNoSuchDevice ? OpenStep::kLinkLeft : OpenStep::kRefused;
    return Fail(handle, errbuf, "activating the capture", name, status, step, error);
  }
  // Renamed or deleted in between, the name may now be another link's, or
  // no link's: the frame must not go there.
  // A link that left takes its name with it; one still there under another
  // name was renamed.
  errno = 0;
  if (index != 0 && g_naming.index_of_name(name.c_str()) != index) {
    const int error = ErrorOfFailedStep(errno);
    const OpenStep step =
        g_naming.name_of_index(index).empty() ? OpenStep::kLinkLeft : OpenStep::kRenamed;
    return Fail(handle, errbuf, "keeping the interface's name", name, -1, step, error);
  }
  if (index != 0 && !StillLinkOfListed(listed, index)) {
    return Fail(handle, errbuf, "keeping the adapter's link", name, -1, OpenStep::kLinkLeft);
  }
  return handle;
}

// libpcap's own send, and the errno it leaves when it refuses: it says why
// in its error text from that errno, and nothing touches errno after.
int SendPacket(pcap_t* handle, const unsigned char* frame, int length) {
  errno = 0;
  const int result = g_libpcap.sendpacket(handle, frame, length);
  g_last_send_error = result != 0 ? errno : 0;
  return result;
}

std::string KernelNameOfIndex(uint32_t index) {
  char name[IF_NAMESIZE];
  return if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

uint32_t KernelIndexOfName(const char* name) { return name == nullptr ? 0 : if_nametoindex(name); }

uint32_t WatchedLinkOfListed(uint32_t listed) { return NativeAdapterLinks().LinkOf(listed); }

bool WatchedStillLinkOfListed(uint32_t listed, uint32_t index) {
  return NativeAdapterLinks().StillLinkOf(listed, index);
}

}  // namespace

InterfaceNaming KernelInterfaceNaming() {
  InterfaceNaming naming;
  naming.name_of_index = KernelNameOfIndex;
  naming.index_of_name = KernelIndexOfName;
  naming.link_of_listed = WatchedLinkOfListed;
  naming.still_link_of_listed = WatchedStillLinkOfListed;
  return naming;
}

CaptureLibraryEntryPoints InstallLibpcapShims(const LibpcapFunctions& functions,
                                              const std::string& sysfs_root,
                                              const InterfaceNaming& naming, LinkDump dump_links) {
  g_libpcap = functions;
  g_sysfs_root = sysfs_root;
  g_naming = naming;
  g_dump_links = dump_links;
  CaptureLibraryEntryPoints entry_points;
  entry_points.pcap_findalldevs_ex = FindAllDevicesEx;
  entry_points.pcap_open = Open;
  entry_points.pcap_sendpacket = SendPacket;
  entry_points.pcap_close = functions.close;
  return entry_points;
}

int LastSendError() { return g_last_send_error; }

const LinkFacts* ListedLink(uint32_t index) {
  const auto found = g_listed_links->find(index);
  return found == g_listed_links->end() ? nullptr : &found->second.link;
}

const OpenOutcome& LastOpen() { return g_last_open; }

const UsbDevice* ListedUsbDevice(uint32_t index) {
  const auto found = g_listed_links->find(index);
  return found == g_listed_links->end() ? nullptr : &found->second.usb;
}
