// Linux side of the platform seam.
#include <chrono>
#include <thread>

#include "capture_library.h"
#include "platform/platform.h"

namespace {

void EnableEscapeSequences() {}

// Until the libpcap entry points are wired up the library counts as missing.
bool LoadCaptureLibrary(CaptureLibraryEntryPoints*) { return false; }

uint32_t ReadInterfaceTable(void*, uint32_t*, bool) { return 1; }

void WidenDeviceName(const char* name, char16_t* wide, size_t room) {
  if (room == 0) return;
  size_t i = 0;
  for (; i + 1 < room && name[i] != 0; ++i) {
    wide[i] = static_cast<unsigned char>(name[i]);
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
