#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

TEST(WideText, PathsInAnyScriptGoBothWays) {
  const wchar_t* const paths[] = {L"C:\\clean\\\u00fcn\u00ef\\\u043f\u043b\u0430\u043d.toml",
                                  L"C:\\clean\\\u03c3\u03c7\u03ad\u03b4\u03b9\u03bf.toml",
                                  L"C:\\\u8a08\u753b\\\U0001F4C1.toml", L""};
  for (const wchar_t* path : paths) {
    const std::string utf8 = Utf8FromWide(path);
    std::vector<wchar_t> back;
    ASSERT_TRUE(WideFromUtf8(utf8, &back));
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back(), L'\0');
    EXPECT_EQ(std::wstring(back.data()), path);
  }
  EXPECT_EQ(Utf8FromWide(L"\u043f\u043b\u0430\u043d"), "\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd");
}

TEST(WideText, BrokenUtf8IsNoName) {
  std::vector<wchar_t> wide(3, L'x');
  EXPECT_FALSE(WideFromUtf8("C:\\\xff.toml", &wide));
  EXPECT_FALSE(WideFromUtf8("\xc3", &wide));
  EXPECT_FALSE(WideFromUtf8("\xed\xa0\x80", &wide));  // a surrogate
}

TEST(WideText, SystemErrorTextIsTheSystemsWordsWithoutTheirEnd) {
  const std::string words = SystemErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(words.empty());
  EXPECT_NE(words.back(), '.');
  EXPECT_NE(words.back(), '\n');
  EXPECT_EQ(words.find("error "), std::string::npos) << words;
  EXPECT_EQ(SystemErrorText(0x2BADF00D), "error 732819469");
}

}  // namespace
