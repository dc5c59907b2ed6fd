#include "platform/linux/libpcap_shim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/device_name.h"
#include "platform/linux/interface_description.h"

namespace {

// The shims are plain C entry points without a context argument, so what
// they are built on is held here, set once at start-up.
LibpcapFunctions g_libpcap;
std::string g_sysfs_root;

void SetError(char* errbuf, const char* text) {
  if (errbuf != nullptr) std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", text);
}

// The device lists handed out and libpcap's own texts that the layer's
// replaced, kept for the whole run: the program never releases a list, and
// libpcap's texts are not freed behind the library's back. Held through
// pointers that are never destroyed, so the memory stays reachable until the
// process ends (and leak checkers see it so).
std::vector<pcap_if_t*>* const g_kept_lists = new std::vector<pcap_if_t*>;
std::vector<char*>* const g_kept_texts = new std::vector<char*>;

// The list's texts are allocated with malloc, as libpcap allocates its own,
// so that the list stays one that pcap_freealldevs could release.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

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
  pcap_if_t* devices = nullptr;
  if (g_libpcap.findalldevs(&devices, errbuf) != 0) return -1;
  if (devices != nullptr) g_kept_lists->push_back(devices);

  const InterfaceDescriber describer(g_sysfs_root);
  for (pcap_if_t* device = devices; device != nullptr; device = device->next) {
    if (device->name == nullptr) continue;
    const std::string interface_name = device->name;
    char* name = CopyText(BracedInterfaceName(device->name));
    char* description = CopyText(describer.Describe(interface_name, device->description));
    if (name == nullptr || description == nullptr) {
      std::free(name);
      std::free(description);
      SetError(errbuf, "out of memory while listing devices");
      return -1;
    }
    g_kept_texts->push_back(device->name);
    if (device->description != nullptr) g_kept_texts->push_back(device->description);
    device->name = name;
    device->description = description;
  }
  *alldevs = devices;
  return 0;
}

pcap_t* Fail(pcap_t* handle, char* errbuf, const char* what, const std::string& interface_name,
             int status) {
  if (errbuf != nullptr) {
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s on %s failed (status %d)", what,
                  interface_name.c_str(), status);
  }
  g_libpcap.close(handle);
  return nullptr;
}

pcap_t* Open(const char* source, int snaplen, int flags, int read_timeout_ms,
             pcap_rmtauth* /*auth*/, char* errbuf) {
  const std::string interface_name = InterfaceNameOfSource(source);
  pcap_t* handle = g_libpcap.create(interface_name.c_str(), errbuf);
  if (handle == nullptr) return nullptr;

  int status = g_libpcap.set_snaplen(handle, snaplen);
  if (status != 0) return Fail(handle, errbuf, "setting the snapshot length", interface_name, status);
  status = g_libpcap.set_promisc(handle, (flags & PCAP_OPENFLAG_PROMISCUOUS) != 0 ? 1 : 0);
  if (status != 0) return Fail(handle, errbuf, "setting promiscuous mode", interface_name, status);
  status = g_libpcap.set_timeout(handle, read_timeout_ms);
  if (status != 0) return Fail(handle, errbuf, "setting the read time-out", interface_name, status);
  // Npcap's "maximum responsiveness" hands each packet over at once, which is
  // libpcap's immediate mode.
  if ((flags & PCAP_OPENFLAG_MAX_RESPONSIVENESS) != 0) {
    status = g_libpcap.set_immediate_mode(handle, 1);
    if (status != 0) return Fail(handle, errbuf, "setting immediate mode", interface_name, status);
  }
  // PCAP_OPENFLAG_NOCAPTURE_LOCAL (not to capture what this host sends) has
  // no libpcap counterpart on Linux. It concerns capturing only, and the
  // handle is used only to send, so it is left out.

  // Warnings (positive) leave a working handle: promiscuous mode refused, for
  // one, does not stop sending.
  status = g_libpcap.activate(handle);
  if (status < 0) return Fail(handle, errbuf, "activating the capture", interface_name, status);
  return handle;
}

}  // namespace

CaptureLibraryEntryPoints InstallLibpcapShims(const LibpcapFunctions& functions,
                                              const std::string& sysfs_root) {
  g_libpcap = functions;
  g_sysfs_root = sysfs_root;
  CaptureLibraryEntryPoints entry_points;
  entry_points.pcap_findalldevs_ex = FindAllDevicesEx;
  entry_points.pcap_open = Open;
  entry_points.pcap_sendpacket = functions.sendpacket;
  entry_points.pcap_close = functions.close;
  return entry_points;
}
