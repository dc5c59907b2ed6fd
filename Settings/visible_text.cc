#include "visible_text.h"

namespace {

void AppendEscaped(unsigned char byte, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
  out->append(escape, sizeof escape);
}

}  // namespace

std::string VisibleText(const char* text) {
  std::string visible;
  if (text == nullptr) return visible;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != 0; ++at) {
    const unsigned char byte = *at;
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(byte, &visible);
    } else if (byte == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F) {
      // U+0080 to U+009F: a terminal in UTF-8 takes them as C1 controls,
      // CSI (U+009B) and OSC (U+009D) among them.
      AppendEscaped(byte, &visible);
      AppendEscaped(*++at, &visible);
    } else {
      visible.push_back(static_cast<char>(byte));
    }
  }
  return visible;
}
