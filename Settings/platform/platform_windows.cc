// Windows side of the platform seam: the console, the loader that finds the
// capture library in the system directory, and the IP Helper interface table.
#include <io.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "adapter/interface_table.h"
#include "capture_library.h"
#include "platform/platform.h"
#include "platform/windows/console_close.h"
#include "platform/windows/console_text.h"
#include "platform/windows/ip_helper.h"
#include "platform/windows/ip_helper_table.h"
#include "platform/windows/standard_streams.h"
#include "terminal.h"

// The interface table is read by GetIfTable straight into the project's own
// records, so the two layouts must agree to the byte.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide characters are 16 bits on Windows");
static_assert(sizeof(ULONG) == sizeof(uint32_t) && sizeof(DWORD) == sizeof(uint32_t),
              "the table's size argument is 32 bits");
static_assert(sizeof(MIB_IFROW) == sizeof(InterfaceRow), "MIB_IFROW and InterfaceRow differ");
static_assert(sizeof(MIB_IFTABLE) == sizeof(InterfaceTable),
              "MIB_IFTABLE and InterfaceTable differ");
static_assert(MAX_INTERFACE_NAME_LEN == kInterfaceNameChars, "interface name room differs");
static_assert(MAXLEN_PHYSADDR == kMaxPhysicalAddressBytes, "physical address room differs");
static_assert(MAXLEN_IFDESCR == kInterfaceDescriptionBytes, "description room differs");
static_assert(offsetof(MIB_IFROW, wszName) == offsetof(InterfaceRow, wszName), "wszName moved");
static_assert(offsetof(MIB_IFROW, dwIndex) == offsetof(InterfaceRow, dwIndex), "dwIndex moved");
static_assert(offsetof(MIB_IFROW, dwPhysAddrLen) == offsetof(InterfaceRow, dwPhysAddrLen),
              "dwPhysAddrLen moved");
static_assert(offsetof(MIB_IFROW, bPhysAddr) == offsetof(InterfaceRow, bPhysAddr),
              "bPhysAddr moved");
static_assert(offsetof(MIB_IFROW, dwAdminStatus) == offsetof(InterfaceRow, dwAdminStatus),
              "dwAdminStatus moved");
static_assert(offsetof(MIB_IFROW, dwOperStatus) == offsetof(InterfaceRow, dwOperStatus),
              "dwOperStatus moved");
static_assert(offsetof(MIB_IFROW, dwOutDiscards) == offsetof(InterfaceRow, dwOutDiscards),
              "dwOutDiscards moved");
static_assert(offsetof(MIB_IFROW, bDescr) == offsetof(InterfaceRow, bDescr), "bDescr moved");
static_assert(offsetof(MIB_IFTABLE, dwNumEntries) == offsetof(InterfaceTable, dwNumEntries),
              "dwNumEntries moved");
static_assert(offsetof(MIB_IFTABLE, table) == offsetof(InterfaceTable, table), "rows moved");
static_assert(ERROR_INSUFFICIENT_BUFFER == kInterfaceTableTooSmall, "too-small code differs");

uint32_t IpHelperInterfaceTable::Read(void* table, uint32_t* size, bool sorted) {
  const auto get_if_table = IpHelper().get_if_table;
  if (get_if_table == nullptr) return ERROR_PROC_NOT_FOUND;
  ULONG room = *size;
  const DWORD status = get_if_table(static_cast<PMIB_IFTABLE>(table), &room, sorted ? TRUE : FALSE);
  *size = room;
  return status;
}

// The interface table's names are wide; the device name is widened with the
// runtime's multibyte conversion in its default "C" locale, in which every
// byte becomes the 16-bit character of the same value.
void IpHelperInterfaceTable::WidenDeviceName(const char* name, char16_t* wide, size_t room) {
  if (room == 0) return;
  size_t converted = 0;
  // _TRUNCATE: at most room - 1 characters and always the terminator; a name
  // that fits (the lookup gives room for all of it) is converted whole. The
  // status is not needed: on every outcome the buffer holds a terminated text.
  mbstowcs_s(&converted, reinterpret_cast<wchar_t*>(wide), room, name, _TRUNCATE);
}

namespace {

constexpr UINT kSystemDirectoryChars = 500;
constexpr size_t kLibraryPathChars = 600;

// Processed output, wrap at end of line, and escape sequences: the colours
// of the banner, labels and rules. Set outright; the mode the console had
// before is neither read nor restored.
constexpr DWORD kConsoleOutputMode =
    ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
static_assert(kConsoleOutputMode == 7, "the console mode is 7");

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// wpcap.dll is always named by its full path, so it is never searched for.
// But the DLLs it imports (Packet.dll above all) are found by the loader's
// search order, which starts with the program's own folder and includes the
// current folder and PATH: a Packet.dll planted in any of them would run
// inside a program that opens the operator's adapters. Narrowing the search
// to the system directory before anything is loaded closes that. Windows 7
// without its loader update lacks SetDefaultDllDirectories, so it is looked
// up at run time; there at least the current folder is taken out.
// Answers whether the search is now the system directory alone.
bool NarrowDllSearch() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set_default_directories =
      kernel == nullptr ? nullptr
                        : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                              GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default_directories != nullptr && set_default_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return true;
  }
  SetDllDirectoryW(L"");
  return false;
}

// Forms `directory`\`file` by bounded formatting; false if it does not fit.
bool FormPath(wchar_t (&path)[kLibraryPathChars], const wchar_t* directory, const wchar_t* format) {
  // _snwprintf_s takes %s of a wide format as a wide string, and with
  // _TRUNCATE always leaves the buffer terminated; -1 means cut short.
  return _snwprintf_s(path, kLibraryPathChars, _TRUNCATE, format, directory) >= 0;
}

template <typename Fn>
bool LookUp(HMODULE library, const char* name, Fn* entry_point) {
  *entry_point = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return *entry_point != nullptr;
}

// The library lives in the system directory and nowhere else: neither the
// program's folder, nor the current folder, nor PATH is looked at, so a
// wpcap.dll lying beside the program is never the one that runs.
bool LoadWpcap(CaptureLibraryEntryPoints* entry_points) {
  wchar_t system_directory[kSystemDirectoryChars];
  const UINT length = GetSystemDirectoryW(system_directory, kSystemDirectoryChars);
  // 0 is a failed query; a longer answer is the room the directory would
  // need, and the buffer then holds no usable text.
  if (length == 0 || length >= kSystemDirectoryChars) return false;

  const bool search_narrowed = NarrowDllSearch();

  wchar_t path[kLibraryPathChars];
  if (!FormPath(path, system_directory, L"%s\\wpcap.dll")) return false;
  HMODULE library = LoadLibraryW(path);

  if (library == nullptr) {
    // Npcap installed without its WinPcap-compatible mode keeps wpcap.dll
    // and its Packet.dll in a folder of their own under the system
    // directory. The Packet.dll beside it must be the one that loads.
    if (!FormPath(path, system_directory, L"%s\\Npcap\\wpcap.dll")) return false;
    const DWORD flags = search_narrowed
                            ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                            : LOAD_WITH_ALTERED_SEARCH_PATH;
    library = LoadLibraryExW(path, nullptr, flags);
  }
  if (library == nullptr) return false;

  // A library without all four entry points would fail later, in the middle
  // of the dialogue; it is treated as no library at all. It stays loaded for
  // the rest of the run either way.
  CaptureLibraryEntryPoints found;
  const bool complete = LookUp(library, "pcap_findalldevs_ex", &found.pcap_findalldevs_ex) &
                        LookUp(library, "pcap_open", &found.pcap_open) &
                        LookUp(library, "pcap_close", &found.pcap_close) &
                        LookUp(library, "pcap_sendpacket", &found.pcap_sendpacket);
  if (!complete) return false;
  *entry_points = found;
  return true;
}

void EndThisProcess(unsigned status) { TerminateProcess(GetCurrentProcess(), status); }

ConsoleClose& TheConsoleClose() {
  static ConsoleClose close(EndThisProcess);
  return close;
}

// Only the close event: Ctrl-C and Ctrl-Break end the run as Windows ends
// any console program.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_CLOSE_EVENT) return FALSE;
  TheConsoleClose().Closed();
  return TRUE;
}

class WindowsPlatform : public Platform {
 public:
  void PrepareConsole() override {
    // First of all, before any file can take a standard number.
    OpenMissingStandardStreams();
    // A console without escape-sequence support, or output redirected to a
    // file, refuses the mode; the sequences are then written as they are.
    // Windows raises no signal for a closed pipe: a failed write is all.
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), kConsoleOutputMode);
    // Its window closed, the console ends the run as the end of input does
    // (a program without a console is never told).
    TheConsoleClose();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }

  bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) override {
    return LoadWpcap(entry_points);
  }

  const char* LibraryFailureMessage() const override {
    return "Could not find wpcap.dll - please install https://npcap.com/#download\n";
  }

  bool FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) override {
    InterfaceRowFacts facts;
    if (!FindInterfaceRow(table_, device, &facts)) return false;
    *address = facts.address;
    return true;
  }

  // Npcap's device name is the one Windows' capture tools show.
  std::string InterfaceNameOf(const pcap_if_t& device) override {
    return device.name != nullptr ? device.name : "";
  }

  // The old interface table says only whether the interface is up (under
  // Wine it is up without carrier, too): the carrier, and a drop count read
  // afresh at every call, are in the interface's MIB_IF_ROW2, found by the
  // index of the adapter's row in that table.
  bool ReadLinkState(const pcap_if_t& device, LinkState* state) override {
    InterfaceRowFacts facts;
    if (!FindInterfaceRow(table_, device, &facts)) return false;
    MIB_IF_ROW2 row = {};
    row.InterfaceIndex = facts.index;
    const auto get_if_entry2 = IpHelper().get_if_entry2;
    if (get_if_entry2 != nullptr && get_if_entry2(&row) == NO_ERROR) {
      state->up = row.AdminStatus == NET_IF_ADMIN_STATUS_UP;
      state->carries_frames = row.AdminStatus == NET_IF_ADMIN_STATUS_UP &&
                              row.OperStatus == IfOperStatusUp &&
                              row.MediaConnectState != MediaConnectStateDisconnected;
      state->frames_dropped = row.OutDiscards;
      return true;
    }
    state->up = facts.admin_status == MIB_IF_ADMIN_STATUS_UP;
    state->carries_frames = facts.admin_status == MIB_IF_ADMIN_STATUS_UP &&
                            (facts.oper_status == IF_OPER_STATUS_CONNECTED ||
                             facts.oper_status == IF_OPER_STATUS_OPERATIONAL);
    state->frames_dropped = facts.out_discards;
    return true;
  }

  // The failure line is all a Windows operator is told: its texts are the
  // ones the tool has always shown there.
  void ExplainSaveFailure(const pcap_if_t& /*device*/, const SaveAttempt& /*attempt*/,
                          Console& /*console*/) override {}

  // GetTickCount64 counts from start-up and never wraps in practice; its
  // steps of 10 to 16 ms are fine for Save's waits of seconds.
  uint64_t MonotonicMilliseconds() override { return GetTickCount64(); }

  void Pause(uint32_t milliseconds) override { Sleep(milliseconds); }

 private:
  IpHelperInterfaceTable table_;
};

// The C runtime's own descriptors in text mode: line ends become CR LF on
// the way out and back to LF on the way in, and Ctrl-Z ends console input,
// as operators of Windows console programs expect. A console is handed the
// output as characters (console_text.h).
class StandardStreams : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override { WriteStandardText(1, bytes, length); }

  size_t Read(char* buffer, size_t room) override {
    if (!TheConsoleClose().BeginRead()) return 0;
    const unsigned piece = room > kMaxPiece ? kMaxPiece : static_cast<unsigned>(room);
    const int got = _read(0, buffer, piece);
    TheConsoleClose().EndRead();
    return got <= 0 ? 0 : static_cast<size_t>(got);
  }

 private:
  static constexpr size_t kMaxPiece = 1u << 30;
};

}  // namespace

Platform& NativePlatform() {
  static WindowsPlatform platform;
  return platform;
}

Terminal& StandardTerminal() {
  static StandardStreams streams;
  return streams;
}

// The capture library's descriptions are the ANSI code page's text, which
// the console shows one character per byte.
TextEncoding NativeTextEncoding() { return TextEncoding::kCodePage; }
