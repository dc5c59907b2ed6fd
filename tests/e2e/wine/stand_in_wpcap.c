/* A wpcap.dll that the tests plant where Npcap would put it, or where no
 * capture library belongs. It records the processes that load it, lists the
 * product's links from Windows' own interface table under the device names
 * that Npcap gives them, and writes every frame it is asked to send to a
 * file beside itself instead of to a wire:
 *   wpcap.dll.loaded  one line per process that loaded it
 *   wpcap.dll.calls   open, send and close, with their arguments
 *   wpcap.dll.sent    the bytes of each frame sent, one after another
 * It imports Packet.dll, as the real one does, so that where the loader
 * finds Packet.dll can be seen too. */
#include <iphlpapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "load_record.h"

struct pcap_if {
  struct pcap_if* next;
  char* name;
  char* description;
  void* addresses;
  unsigned int flags;
};

__declspec(dllimport) const char* PacketGetVersion(void);

static HMODULE self_module;
static struct pcap_if* devices;
static int handle_token;

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    self_module = self;
    RecordLoad(self);
  }
  return TRUE;
}

static void Note(const char* text) {
  AppendBesideModule(self_module, L".calls", text, (DWORD)strlen(text));
}

/* Npcap names a device after the identifier of its interface:
 * \Device\NPF_{...}, the braces as in the interface table's row name. */
static struct pcap_if* DeviceFromRow(const MIB_IFROW* row) {
  const wchar_t* open = wcschr(row->wszName, L'{');
  if (open == NULL) return NULL;
  struct pcap_if* device = calloc(1, sizeof *device);
  device->name = calloc(1, 300);
  device->description = calloc(1, 300);
  snprintf(device->name, 300, "rpcap://\\Device\\NPF_%ls", open);
  snprintf(device->description, 300, "%.*s (stand-in capture library)", (int)row->dwDescrLen,
           (const char*)row->bDescr);
  return device;
}

__declspec(dllexport) int pcap_findalldevs_ex(const char* source, void* auth, struct pcap_if** list,
                                              char* errbuf) {
  (void)auth;
  (void)errbuf;
  if (PacketGetVersion() == NULL || strcmp(source, "rpcap://") != 0) return -1;
  if (devices == NULL) {
    ULONG size = 0;
    GetIfTable(NULL, &size, FALSE);
    MIB_IFTABLE* table = malloc(size);
    if (table == NULL || GetIfTable(table, &size, FALSE) != NO_ERROR) return -1;
    struct pcap_if** tail = &devices;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IFROW* row = &table->table[i];
      char description[MAXLEN_IFDESCR + 1];
      snprintf(description, sizeof description, "%.*s", (int)row->dwDescrLen,
               (const char*)row->bDescr);
      if (strstr(description, "VardolinPelorn") == NULL) continue;
      struct pcap_if* device = DeviceFromRow(row);
      if (device == NULL) continue;
      *tail = device;
      tail = &device->next;
    }
    free(table);
  }
  *list = devices;
  return 0;
}

__declspec(dllexport) void* pcap_open(const char* source, int snaplen, int flags, int read_timeout,
                                      void* auth, char* errbuf) {
  (void)errbuf;
  char line[400];
  snprintf(line, sizeof line, "open %s %d %d %d %s", source, snaplen, flags, read_timeout,
           auth == NULL ? "no-auth" : "auth");
  Note(line);
  for (struct pcap_if* device = devices; device != NULL; device = device->next) {
    if (strcmp(device->name, source) == 0) return &handle_token;
  }
  return NULL;
}

/* Built once more without this entry point: a library the program must
 * refuse as a whole rather than fail on at the first Save. */
#ifndef STAND_IN_WITHOUT_SENDPACKET
__declspec(dllexport)
#endif
    int pcap_sendpacket(void* handle, const unsigned char* bytes, int length) {
  char line[40];
  snprintf(line, sizeof line, "send %d", length);
  Note(line);
  if (handle != &handle_token || length <= 0) return -1;
  wchar_t path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(self_module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return -1;
  lstrcpynW(path + n, L".sent", 16);
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes, (DWORD)length, &written, NULL);
  CloseHandle(file);
  return ok && written == (DWORD)length ? 0 : -1;
}

__declspec(dllexport) void pcap_close(void* handle) {
  Note(handle == &handle_token ? "close" : "close unknown-handle");
}
