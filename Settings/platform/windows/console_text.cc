#include "platform/windows/console_text.h"

#include <io.h>

#include "terminal.h"

namespace {

// Text goes to a console in pieces of at most this many bytes.
constexpr size_t kPieceBytes = 16 * 1024;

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

bool WriteBytes(int descriptor, const char* bytes, size_t length) {
  constexpr size_t kMaxPiece = 1u << 30;
  while (length > 0) {
    const unsigned piece = length > kMaxPiece ? kMaxPiece : static_cast<unsigned>(length);
    const int written = _write(descriptor, bytes, piece);
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// A piece of text as characters, each LF made CR LF; one WriteConsoleW
// call for a piece, so that a console draws a screen in one go.
void WriteCharacters(HANDLE console, const char* bytes, size_t length) {
  static wchar_t wide[kPieceBytes];
  static wchar_t shown[2 * kPieceBytes];
  const int characters = MultiByteToWideChar(text_code_page, 0, bytes, static_cast<int>(length),
                                             wide, static_cast<int>(kPieceBytes));
  if (characters <= 0) return;
  DWORD count = 0;
  for (int at = 0; at < characters; ++at) {
    if (wide[at] == L'\n') shown[count++] = L'\r';
    shown[count++] = wide[at];
  }
  const wchar_t* at = shown;
  while (count > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(console, at, count, &written, nullptr) || written == 0) return;
    at += written;
    count -= written;
  }
}

void WriteToConsole(HANDLE console, HeldBytes& carry, const char* bytes, size_t length) {
  static char piece[kPieceBytes];
  while (length > 0) {
    // The bytes held from before first, then as many new ones as fit.
    size_t filled = carry.count;
    for (size_t i = 0; i < carry.count; ++i) piece[i] = carry.bytes[i];
    const size_t taken = length < kPieceBytes - filled ? length : kPieceBytes - filled;
    for (size_t i = 0; i < taken; ++i) piece[filled + i] = bytes[i];
    filled += taken;
    bytes += taken;
    length -= taken;
    const size_t whole = text_code_page == CP_UTF8 ? CutOffUtf8Start(piece, filled) : filled;
    if (whole > 0) WriteCharacters(console, piece, whole);
    carry.count = filled - whole;
    for (size_t i = 0; i < carry.count; ++i) carry.bytes[i] = piece[whole + i];
  }
}

class StandardError : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override {
    static_cast<void>(WriteStandardText(2, bytes, length));
  }
  size_t Read(char*, size_t) override { return 0; }
};

}  // namespace

void ShowStandardTextAs(UINT code_page) { text_code_page = code_page; }

bool WriteStandardText(int descriptor, const char* bytes, size_t length) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  if (descriptor >= 1 && descriptor <= 2 && handle != INVALID_HANDLE_VALUE &&
      GetConsoleMode(handle, &mode)) {
    WriteToConsole(handle, held[descriptor], bytes, length);
    return true;
  }
  return WriteBytes(descriptor, bytes, length);
}

Terminal& StandardErrorTerminal() {
  static StandardError error;
  return error;
}
