#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>
#include <cstdio>

std::string Utf8FromWide(const wchar_t* wide) {
  std::string text;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return text;
  text.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], bytes, nullptr, nullptr);
  text.resize(static_cast<size_t>(bytes) - 1);  // the terminator
  return text;
}

bool WideFromUtf8(const std::string& text, std::vector<wchar_t>* wide) {
  wide->assign(1, L'\0');
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  const int characters =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (characters <= 0) return false;
  wide->assign(static_cast<size_t>(characters) + 1, L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide->data(),
                             characters) == characters;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t words[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     words, sizeof words / sizeof words[0], nullptr);
  if (length == 0) {
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", code);
    return number;
  }
  std::string text = Utf8FromWide(words);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}
