#include "platform/windows/console_text.h"

#include <io.h>

#include <string>

#include "terminal.h"

namespace {

UINT text_code_page = CP_ACP;

// A UTF-8 character cut off at the end of one write is held for the next,
// so that a console never shows it as two bad ones.
struct HeldBytes {
  char bytes[4];
  size_t count = 0;
};

HeldBytes held[3];

// Where, at the end of `bytes`, a UTF-8 character starts that is not yet
// whole: `length` when none is.
size_t CutOffUtf8Start(const char* bytes, size_t length) {
  size_t back = 0;
  while (back < 3 && back < length) {
    const auto byte = static_cast<unsigned char>(bytes[length - 1 - back]);
    if ((byte & 0xC0) != 0x80) {
      const size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return needed > back + 1 ? length - 1 - back : length;
    }
    ++back;
  }
  return length;
}

void WriteBytes(int descriptor, const char* bytes, size_t length) {
  constexpr size_t kMaxPiece = 1u << 30;
  while (length > 0) {
    const unsigned piece = length > kMaxPiece ? kMaxPiece : static_cast<unsigned>(length);
    const int written = _write(descriptor, bytes, piece);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteToConsole(HANDLE console, HeldBytes& carry, const char* bytes, size_t length) {
  std::string text(carry.bytes, carry.count);
  text.append(bytes, length);
  carry.count = 0;
  size_t whole = text.size();
  if (text_code_page == CP_UTF8) {
    whole = CutOffUtf8Start(text.data(), text.size());
    carry.count = text.size() - whole;
    text.copy(carry.bytes, carry.count, whole);
  }
  if (whole == 0) return;
  const int characters =
      MultiByteToWideChar(text_code_page, 0, text.data(), static_cast<int>(whole), nullptr, 0);
  if (characters <= 0) return;
  std::wstring wide(static_cast<size_t>(characters), L'\0');
  MultiByteToWideChar(text_code_page, 0, text.data(), static_cast<int>(whole), &wide[0],
                      characters);
  std::wstring shown;
  shown.reserve(wide.size() + wide.size() / 16);
  for (const wchar_t c : wide) {
    if (c == L'\n') shown += L'\r';
    shown += c;
  }
  // One call for all of it: a console draws each call in one piece.
  const wchar_t* at = shown.data();
  size_t left = shown.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD piece = left > 0x8000 ? 0x8000 : static_cast<DWORD>(left);
    if (!WriteConsoleW(console, at, piece, &written, nullptr) || written == 0) return;
    at += written;
    left -= written;
  }
}

class StandardError : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override { WriteStandardText(2, bytes, length); }
  size_t Read(char*, size_t) override { return 0; }
};

}  // namespace

void ShowStandardTextAs(UINT code_page) { text_code_page = code_page; }

void WriteStandardText(int descriptor, const char* bytes, size_t length) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  if (descriptor >= 1 && descriptor <= 2 && handle != INVALID_HANDLE_VALUE &&
      GetConsoleMode(handle, &mode)) {
    WriteToConsole(handle, held[descriptor], bytes, length);
  } else {
    WriteBytes(descriptor, bytes, length);
  }
}

Terminal& StandardErrorTerminal() {
  static StandardError error;
  return error;
}
