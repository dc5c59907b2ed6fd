/* A DLL planted where the programs must never load a DLL from, under the
 * name of one they load (IPHLPAPI.DLL, wpcap.dll, Packet.dll): its DllMain
 * records every process that loads it. The IP Helper's copy exports the
 * calls the programs once imported, so that a program importing them would
 * start with it, and show that it did. */
#include <windows.h>

#include "load_record.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) RecordLoad(self);
  return TRUE;
}

#ifdef DECOY_IP_HELPER
__declspec(dllexport) DWORD WINAPI GetIfTable(void* table, ULONG* size, BOOL sorted) {
  (void)table;
  (void)size;
  (void)sorted;
  return ERROR_NOT_SUPPORTED;
}

__declspec(dllexport) DWORD WINAPI GetIfEntry2(void* row) {
  (void)row;
  return ERROR_NOT_SUPPORTED;
}
#endif
