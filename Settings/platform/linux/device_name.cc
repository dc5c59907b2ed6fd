#include "platform/linux/device_name.h"

#include <cstring>

#include "capture_library.h"

std::string BracedInterfaceName(const char* interface_name) {
  std::string braced = "{";
  if (interface_name != nullptr) braced += interface_name;
  braced += '}';
  return braced;
}

std::string InterfaceNameOfSource(const char* source) {
  if (source == nullptr) return std::string();
  std::string name = source;
  const size_t prefix = std::strlen(kLocalCaptureSource);
  if (name.compare(0, prefix, kLocalCaptureSource) == 0) name.erase(0, prefix);
  // Only one pair that encloses the whole name is ours; braces inside a name
  // belong to the interface (the kernel allows them).
  if (name.size() >= 2 && name.front() == '{' && name.back() == '}') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}
