#include "platform/windows/device_name.h"

#include <cstddef>

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDigitOfPort(const std::string& rest) {
  // 1 to 9, and the superscripts 1, 2 and 3 (UTF-8 C2 B9, C2 B2, C2 B3),
  // which Windows takes for the same ports.
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

}  // namespace

std::string DeviceNameIn(const std::string& path) {
  if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0) return "";
  size_t start = path.find_last_of("\\/");
  start = start == std::string::npos ? 0 : start + 1;
  // "C:com1": the drive's current folder.
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  // The name up to its extension or stream, without the spaces before them.
  size_t end = path.find_first_of(".:", start);
  if (end == std::string::npos) end = path.size();
  while (end > start && path[end - 1] == ' ') --end;
  std::string name;
  for (size_t at = start; at < end; ++at) name += Upper(path[at]);

  static const char* const kWhole[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* whole : kWhole) {
    if (name == whole) return name;
  }
  if ((name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && IsDigitOfPort(name.substr(3))) {
    return name;
  }
  return "";
}
