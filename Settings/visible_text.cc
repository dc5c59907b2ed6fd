#include "visible_text.h"

#include <cstddef>
#include <cstdint>

namespace {

void AppendEscaped(unsigned char byte, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
  out->append(escape, sizeof escape);
}

bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the well-formed, shortest-form UTF-8 sequence that starts
// at `at`, with its code point; 0 when none starts there. The ranges of the
// second byte are the ones of Unicode's table of well-formed sequences: they
// leave out the overlong forms, the surrogates and everything above
// U+10FFFF. The text ends with a NUL, which is no continuation byte, so no
// byte past it is read.
size_t DecodeUtf8(const unsigned char* at, uint32_t* code_point) {
  const unsigned char lead = at[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t length;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (at[1] < second_low || at[1] > second_high) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(at[i])) return 0;
    value = (value << 6) | (at[i] & 0x3Fu);
  }
  *code_point = value;
  return length;
}

struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

// Characters a terminal may act on or hide: the C0 and C1 controls, DEL,
// the backslash that opens an escape, the format characters (general
// category Cf) of Unicode 15, and the line and paragraph separators.
constexpr CodePointRange kShownEscaped[] = {
    {0x0000, 0x001F},   {0x005C, 0x005C},   {0x007F, 0x009F},   {0x00AD, 0x00AD},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool IsShownEscaped(uint32_t code_point) {
  for (const CodePointRange& range : kShownEscaped) {
    if (code_point < range.first) return false;
    if (code_point <= range.last) return true;
  }
  return false;
}

// How a backslash of the text is shown.
enum class Backslash { kEscaped, kAsItIs };

void AppendUtf8Visible(const unsigned char* at, Backslash backslash, std::string* visible) {
  while (*at != 0) {
    uint32_t code_point = 0;
    const size_t length = DecodeUtf8(at, &code_point);
    if (length == 0) {
      // Only this byte: the next one may well start a character of its own.
      AppendEscaped(*at++, visible);
    } else if (IsShownEscaped(code_point) &&
               !(code_point == '\\' && backslash == Backslash::kAsItIs)) {
      for (size_t i = 0; i < length; ++i) AppendEscaped(*at++, visible);
    } else {
      visible->append(reinterpret_cast<const char*>(at), length);
      at += length;
    }
  }
}

void AppendCodePageVisible(const unsigned char* at, Backslash backslash, std::string* visible) {
  for (; *at != 0; ++at) {
    const unsigned char byte = *at;
    if (byte < 0x20 || byte == 0x7F || (byte == '\\' && backslash == Backslash::kEscaped)) {
      AppendEscaped(byte, visible);
    } else if (byte == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F) {
      // U+0080 to U+009F: a console in UTF-8 takes them as C1 controls,
      // CSI (U+009B) and OSC (U+009D) among them.
      AppendEscaped(byte, visible);
      AppendEscaped(*++at, visible);
    } else {
      visible->push_back(static_cast<char>(byte));
    }
  }
}

std::string Visible(const char* text, TextEncoding encoding, Backslash backslash) {
  std::string visible;
  if (text == nullptr) return visible;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (encoding == TextEncoding::kUtf8) {
    AppendUtf8Visible(bytes, backslash, &visible);
  } else {
    AppendCodePageVisible(bytes, backslash, &visible);
  }
  return visible;
}

}  // namespace

std::string VisibleText(const char* text, TextEncoding encoding) {
  return Visible(text, encoding, Backslash::kEscaped);
}

std::string VisibleTypedText(const char* text, TextEncoding encoding) {
  return Visible(text, encoding, Backslash::kAsItIs);
}
