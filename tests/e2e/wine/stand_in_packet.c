/* Packet.dll, the capture driver's user-mode half that wpcap.dll imports, as
 * the tests plant it: wherever a copy lies, it records the processes that
 * load it. A genuine copy beside the capture library and decoys elsewhere
 * show which one the loader picked for the library's import. */
#include <windows.h>

#include "load_record.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) RecordLoad(self);
  return TRUE;
}

__declspec(dllexport) const char* PacketGetVersion(void) { return "stand-in"; }
