// Linux side of the platform seam: libpcap loaded at run time from the one
// file fixed when the program was configured, and the interface table read
// from the kernel over rtnetlink.
#include <chrono>
#include <thread>

#include "capture_library.h"
#include "platform/linux/interface_table_rows.h"
#include "platform/linux/libpcap_loader.h"
#include "platform/linux/link_dump.h"
#include "platform/platform.h"

#ifndef OXAPELORN_LIBPCAP_PATH
#error "OXAPELORN_LIBPCAP_PATH must name the libpcap file to load"
#endif

namespace {

// Terminals take ANSI colour sequences as they are.
void EnableEscapeSequences() {}

bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) {
  return LoadLibpcapFrom(OXAPELORN_LIBPCAP_PATH, entry_points);
}

// One dump per lookup: each sees the interfaces as they are now, and its
// retry with the room it was told of is answered from the same dump.
uint32_t ReadInterfaceTable(void* table, uint32_t* size, bool sorted) {
  thread_local InterfaceTableReader reader(DumpLinks);
  return reader.Read(table, size, sorted);
}

// Each byte becomes the 16-bit character of the same value, as the Windows
// runtime's default "C" locale converts; the interface table's names are
// widened the same way, so the two compare equal.
void WidenDeviceName(const char* name, char16_t* wide, size_t room) {
  if (wide == nullptr || room == 0) return;
  size_t i = 0;
  if (name != nullptr) {
    for (; i + 1 < room && name[i] != 0; ++i) {
      wide[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
    }
  }
  wide[i] = 0;
}

void Pause(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

const Platform& NativePlatform() {
  static const Platform platform = {EnableEscapeSequences, LoadCaptureLibrary,
                                    ReadInterfaceTable,     WidenDeviceName,
                                    Pause,                  "https://www.tcpdump.org/"};
  return platform;
}
