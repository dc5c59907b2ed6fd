/*
 * Turns an interface index into its braced decimal name and back; the reading functions skip an
 * optional kLocalCaptureSource prefix, and each turns a null source away before strncmp could
 * touch it.
 */
#include "platform/linux/device_name.h"

#include <cstring>

#include "capture_library.h"

namespace {

// Interface indexes are positive ints in the kernel.
constexpr uint32_t kLargestIndex = 0x7fffffff;

const char* WithoutLocalPrefix(const char* source) {
  const size_t prefix = std::strlen(kLocalCaptureSource);
  return std::strncmp(source, kLocalCaptureSource, prefix) == 0 ? source + prefix : source;
}

}  // namespace

std::string DeviceNameOfIndex(uint32_t index) { return "{" + std::to_string(index) + "}"; }

bool NamesAnIndex(const char* source) {
  return source != nullptr && WithoutLocalPrefix(source)[0] == '{';
}

uint32_t IndexOfDeviceName(const char* source) {
  if (!NamesAnIndex(source)) return 0;
  const char* digit = WithoutLocalPrefix(source) + 1;
  // No leading zero, sign or blank: "{07}" would be a second name for 7.
  if (*digit < '1' || *digit > '9') return 0;
  uint64_t index = 0;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    index = index * 10 + static_cast<uint64_t>(*digit - '0');
    // Checked after each digit: index enters the multiplication at 2147483647 or less, so the
    // 64-bit value cannot wrap however many digits follow.
    if (index > kLargestIndex) return 0;
  }
  // The second character is read only once '}' has matched, so "{7" stops at its terminator.
  if (digit[0] != '}' || digit[1] != 0) return 0;
  return static_cast<uint32_t>(index);
}

std::string LibpcapNameOfSource(const char* source) {
  return source == nullptr ? std::string() : std::string(WithoutLocalPrefix(source));
}
