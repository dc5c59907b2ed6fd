#include "platform/linux/libpcap_loader.h"

#include <dlfcn.h>

#include "platform/linux/libpcap_shim.h"

namespace {

// dlsym answers a data pointer; POSIX guarantees it converts to a function
// pointer of the symbol's real type.
template <typename Function>
bool Resolve(void* library, const char* symbol, Function* function) {
  void* address = dlsym(library, symbol);
  if (address == nullptr) return false;
  *function = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

bool LoadLibpcapFrom(const char* path, CaptureLibraryEntryPoints* entry_points) {
  // A path with a slash is opened as it stands: the dynamic loader then
  // consults neither LD_LIBRARY_PATH, nor the program's own folder (RPATH or
  // RUNPATH), nor ld.so.cache and the default directories. So the one file
  // fixed at build time is the only one ever tried. RTLD_NOW settles every
  // symbol now, so a broken library fails here rather than mid-Save;
  // RTLD_LOCAL keeps its symbols out of everything else's way.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;

  LibpcapFunctions functions;
  const bool complete = Resolve(library, "pcap_create", &functions.create) &&
                        Resolve(library, "pcap_set_snaplen", &functions.set_snaplen) &&
                        Resolve(library, "pcap_set_promisc", &functions.set_promisc) &&
                        Resolve(library, "pcap_set_timeout", &functions.set_timeout) &&
                        Resolve(library, "pcap_set_immediate_mode",
                                &functions.set_immediate_mode) &&
                        Resolve(library, "pcap_activate", &functions.activate) &&
                        Resolve(library, "pcap_sendpacket", &functions.sendpacket) &&
                        Resolve(library, "pcap_close", &functions.close);
  if (!complete) {
    // Nothing of a library that cannot serve is kept.
    dlclose(library);
    return false;
  }
  // Loaded once and never unloaded: the entry points point into it.
  *entry_points = InstallLibpcapShims(functions, "/sys", KernelInterfaceNaming());
  return true;
}
