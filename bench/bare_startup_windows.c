/* The least a Windows program can do to reach the settings menu, as the
 * yardstick for oxapelorn-settings.exe's start-up: load wpcap.dll from the
 * system directory (and let it find its own DLLs there alone), take one
 * device list with pcap_findalldevs_ex("rpcap://"), and for each adapter
 * read the interface table once, as the tool does (864 bytes first, then the
 * size GetIfTable asks for), to find the row whose name carries the same
 * identifier in braces as the device's name and take its hardware address.
 * It writes the same list and menu as the tool, each question in one write,
 * and reads the answers.
 */
#include <iphlpapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "bare_dialogue.h"

/* The capture library's device record, the layout libpcap, Npcap and Wine's
 * wpcap.dll share; no capture SDK is needed for one structure. */
struct pcap_if {
  struct pcap_if *next;
  char *name;
  char *description;
  void *addresses;
  unsigned flags;
};
typedef int (*FindAllDevsEx)(const char *, void *, struct pcap_if **, char *);

static const char kProduct[] = "VardolinPelorn";
static const char kRndis[] = "Remote NDIS based Internet Sharing Device";

/* As in the tool, the device list stays until the process ends. */
static struct pcap_if *devices;

static int IsAdapter(const struct pcap_if *device) {
  return device->description != NULL && (strstr(device->description, kRndis) != NULL ||
                                         strstr(device->description, kProduct) != NULL);
}

/* The identifier between the first "{" and the next "}" of `name`. */
static const char *Identifier(const char *name, size_t *length) {
  const char *open = name == NULL ? NULL : strchr(name, '{');
  if (open == NULL) return NULL;
  const char *close = strchr(open + 1, '}');
  if (close == NULL) return NULL;
  *length = (size_t)(close - open - 1);
  return open + 1;
}

static int RowCarries(const MIB_IFROW *row, const char *identifier, size_t length) {
  const WCHAR *open = wcschr(row->wszName, L'{');
  if (open == NULL) return 0;
  const WCHAR *after = open + 1;
  if ((size_t)(row->wszName + MAX_INTERFACE_NAME_LEN - after) <= length) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (after[i] != (WCHAR)(unsigned char)identifier[i]) return 0;
  }
  return after[length] == L'}';
}

static struct Tail AddressTail(const struct pcap_if *device) {
  struct Tail tail = {{0, 0, 0}};
  size_t length = 0;
  const char *identifier = Identifier(device->name, &length);
  if (identifier == NULL) return tail;
  ULONG size = 864;
  MIB_IFTABLE *table = malloc(size);
  if (table == NULL) return tail;
  DWORD status = GetIfTable(table, &size, FALSE);
  if (status == ERROR_INSUFFICIENT_BUFFER) {
    free(table);
    table = malloc(size);
    if (table == NULL) return tail;
    status = GetIfTable(table, &size, FALSE);
  }
  if (status == NO_ERROR) {
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IFROW *row = &table->table[i];
      if (!RowCarries(row, identifier, length) || row->dwPhysAddrLen != 6) continue;
      tail.bytes[0] = row->bPhysAddr[3];
      tail.bytes[1] = row->bPhysAddr[4];
      tail.bytes[2] = row->bPhysAddr[5];
      break;
    }
  }
  free(table);
  return tail;
}

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD);

int main(void) {
  /* The colours, as the tool asks of the console. */
  SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE),
                 ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | 0x0004);
  /* msvcrt leaves stdout unbuffered on a console and under Wine even on a
   * pipe, which costs a round trip to the Wine server per character. The
   * tool gathers each question and writes it in one piece before reading
   * the answer; so does this, with a buffer flushed before every read. */
  static char output[8192];
  setvbuf(stdout, output, _IOFBF, sizeof output);
  fputs("+++  OXAPelorn settings example app (v3)\n\n", stdout);

  /* wpcap.dll's own imports must come from the system directory too; any
   * program that opens adapters has to pay for that. */
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  SetDefaultDllDirectoriesFn narrow =
      (SetDefaultDllDirectoriesFn)GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (narrow != NULL) narrow(LOAD_LIBRARY_SEARCH_SYSTEM32);
  WCHAR path[MAX_PATH + 16];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wcscat(path, L"\\wpcap.dll");
  HMODULE library = LoadLibraryW(path);
  if (library == NULL) {
    puts("Could not find wpcap.dll - please install https://npcap.com/#download");
    return 0;
  }
  /* Both are function pointers; FARPROC only stands for any of them. */
  FindAllDevsEx find_all_devs_ex = (FindAllDevsEx)GetProcAddress(library, "pcap_findalldevs_ex");
  if (find_all_devs_ex == NULL) return 1;
  char errbuf[256];
  if (find_all_devs_ex("rpcap://", NULL, &devices, errbuf) == -1) {
    puts("Problem reading NIC config");
    return 0;
  }

  struct Listed listed = {NULL, 0, 0};
  for (struct pcap_if *device = devices; device != NULL; device = device->next) {
    if (!IsAdapter(device)) continue;
    if (!ListAdapter(&listed, AddressTail(device))) return 1;
  }
  return FinishDialogue(&listed);
}
