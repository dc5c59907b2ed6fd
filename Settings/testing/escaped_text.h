// Reading what the console showed of an outside text back, apart from the
// code that escaped it: a screen can be trusted only if what it shows reads
// one way, gives back the text's own bytes, and holds nothing a terminal of
// its system would act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace escaped_text {

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes `shown` stands for: every backslash opens "\xHH" (lower-case
// hex), every other byte is itself. False, with *text undefined, when a
// backslash opens anything else: the screen could then be read two ways.
inline bool Unescape(const std::string& shown, std::string* text) {
  text->clear();
  for (size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] != '\\') {
      text->push_back(shown[at]);
      continue;
    }
    if (shown.size() - at < 4) return false;
    if (shown[at + 1] != 'x') return false;
    const int high = HexDigit(shown[at + 2]);
    const int low = HexDigit(shown[at + 3]);
    if (high < 0 || low < 0) return false;
    text->push_back(static_cast<char>(high * 16 + low));
    at += 3;
  }
  return true;
}

// Code points a UTF-8 terminal acts on or hides: C0, DEL, C1, the format
// characters of Unicode 15 (category Cf), the line and paragraph separators.
inline bool ActsOnTerminal(uint32_t c) {
  static const uint32_t kRanges[][2] = {
      {0x00, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x600, 0x605},
      {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},
      {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x2029},
      {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};
  for (const auto& range : kRanges) {
    if (c >= range[0] && c <= range[1]) return true;
  }
  return false;
}

// Empty when `shown` is well-formed, shortest-form UTF-8 without a code
// point a terminal acts on, line breaks allowed where `line_breaks` says so;
// otherwise what is wrong and where.
inline std::string Utf8Problem(const std::string& shown, bool line_breaks = false) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(shown.data());
  for (size_t at = 0; at < shown.size();) {
    const unsigned char lead = bytes[at];
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF7 || at + length > shown.size())
      return "no UTF-8 character starts at byte " + std::to_string(at);
    uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
      if ((bytes[at + i] & 0xC0) != 0x80)
        return "cut-off UTF-8 character at byte " + std::to_string(at);
      c = (c << 6) | (bytes[at + i] & 0x3Fu);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length]) return "overlong UTF-8 at byte " + std::to_string(at);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
      return "not a Unicode scalar value at byte " + std::to_string(at);
    if (ActsOnTerminal(c) && !(line_breaks && c == '\n'))
      return "code point " + std::to_string(c) + " shown raw at byte " + std::to_string(at);
    at += length;
  }
  return std::string();
}

// The same for a console of a single-byte code page: no C0 control, DEL, or
// UTF-8 C1 pair.
inline std::string CodePageProblem(const std::string& shown, bool line_breaks = false) {
  for (size_t at = 0; at < shown.size(); ++at) {
    const auto byte = static_cast<unsigned char>(shown[at]);
    const bool c1 = byte == 0xC2 && at + 1 < shown.size() &&
                    static_cast<unsigned char>(shown[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(shown[at + 1]) <= 0x9F;
    if (((byte < 0x20 || byte == 0x7F) && !(line_breaks && byte == '\n')) || c1)
      return "control byte " + std::to_string(byte) + " shown raw at byte " + std::to_string(at);
  }
  return std::string();
}

}  // namespace escaped_text
