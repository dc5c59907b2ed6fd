/*
 * Escapes in one pass, a byte at a time, without checking UTF-8.
 */
#include "json_text.h"

std::string JsonString(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string json = "\"";
  for (const char c : text) {
    // Unsigned, or 0xc3 could be negative and pass for a control byte.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      json += "\\u00";
      json += kDigits[byte >> 4];
      json += kDigits[byte & 15];
    } else {
      json += c;
    }
  }
  json += '"';
  return json;
}
