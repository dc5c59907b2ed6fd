#include "platform/windows/system_library.h"

#include <cwchar>

namespace {

constexpr UINT kSystemDirectoryChars = 500;
constexpr size_t kLibraryPathChars = 600;

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* file_name) {
  wchar_t path[kLibraryPathChars];
  const UINT length = GetSystemDirectoryW(path, kSystemDirectoryChars);
  // 0 is a failed query; a longer answer is the room the directory would
  // need, and the buffer then holds no usable text.
  if (length == 0 || length >= kSystemDirectoryChars) return nullptr;
  // _snwprintf_s takes %s of a wide format as a wide string, and with
  // _TRUNCATE always leaves the buffer terminated; -1 means cut short.
  if (_snwprintf_s(path + length, kLibraryPathChars - length, _TRUNCATE, L"\\%s", file_name) < 0) {
    return nullptr;
  }
  HMODULE library = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Windows 7 without its loader update knows no LOAD_LIBRARY_SEARCH_* flag
  // and refuses it as a bad parameter; there the DLL's own imports are
  // searched for from its folder, the system directory, first.
  if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    library = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return library;
}
