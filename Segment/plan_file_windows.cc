// The plan file on Windows: any path, whatever the code page, through the
// wide calls; only a file on a disk, told apart after it is opened (a
// folder, a pipe or a device is refused before anything is read from it).
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plan_file.h"
#include "platform/windows/device_name.h"
#include "platform/windows/wide_text.h"

namespace {

constexpr char kTooLarge[] = "is larger than 1 MiB";

// Reads from `file` until its end, or until more than kPlanFileLimit bytes
// came. `console_input`: the operator types at the console, where Ctrl-Z
// ends the input, as Windows' own programs take it.
bool ReadBounded(HANDLE file, bool console_input, std::string* text, std::string* why) {
  char piece[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
      const DWORD error = GetLastError();
      // The writer of a pipe closed it: the end of the plan.
      if (error == ERROR_BROKEN_PIPE) return true;
      *why = SystemErrorText(error);
      return false;
    }
    if (got == 0) return true;
    const char* end = piece + got;
    bool ended = false;
    if (console_input) {
      for (const char* at = piece; at < end; ++at) {
        if (*at == '\x1a') {
          end = at;
          ended = true;
          break;
        }
      }
    }
    if (text->size() + static_cast<size_t>(end - piece) > kPlanFileLimit) {
      *why = kTooLarge;
      return false;
    }
    text->append(piece, static_cast<size_t>(end - piece));
    if (ended) return true;
  }
}

bool ReadStandardInput(std::string* text, std::string* why) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;  // nothing: empty
  DWORD mode = 0;
  return ReadBounded(input, GetConsoleMode(input, &mode) != 0, text, why);
}

// What `file`, just opened, is; true for a file on a disk, false with the
// operator's words.
bool IsDiskFile(HANDLE file, std::string* why) {
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      *why = "is a device, not a file";
      return false;
    case FILE_TYPE_PIPE:
      *why = "is a pipe, not a file";
      return false;
    default:
      *why = "is not a file";
      return false;
  }
  BY_HANDLE_FILE_INFORMATION facts;
  if (!GetFileInformationByHandle(file, &facts)) {
    // A volume or a disk opened whole (\\.\C:) has no such facts.
    *why = "is not a file";
    return false;
  }
  if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *why = "is a folder";
    return false;
  }
  const uint64_t size = (uint64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow;
  if (size > kPlanFileLimit) {
    *why = kTooLarge;
    return false;
  }
  return true;
}

}  // namespace

bool ReadPlanFile(const char* path, std::string* text, std::string* why) {
  const std::string name = path;
  if (name == "-") return ReadStandardInput(text, why);
  const std::string device = DeviceNameIn(name);
  if (!device.empty()) {
    *why = "is a device (" + device + "), not a file";
    return false;
  }
  std::vector<wchar_t> wide;
  if (!WideFromUtf8(name, &wide)) {
    *why = "is no name Windows can open";
    return false;
  }
  // Backup semantics: a folder opens too, so that it can be told to be one
  // (without them Windows answers "Access is denied").
  HANDLE file =
      CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = SystemErrorText(GetLastError());
    return false;
  }
  const bool read = IsDiskFile(file, why) && ReadBounded(file, false, text, why);
  CloseHandle(file);
  return read;
}
