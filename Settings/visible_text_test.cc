/*
 * Checks that VisibleText and VisibleTypedText turn outside and typed text into something a
 * terminal cannot be steered by. Tables of literal cases feed two parameterized tests: one
 * compares the output and reads it back to the input, the other compares typed text with the
 * outside form after undoing its escaped backslashes. Sweeps over code points and byte pairs then
 * build their own expectations from small helpers and escaped_text. Nothing is shared between
 * tests but constants, so they may run in any order.
 */
#include "visible_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "testing/case_label.h"
#include "testing/escaped_text.h"

namespace {

using case_label::operator<<;

constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;
constexpr TextEncoding kCodePage = TextEncoding::kCodePage;

// One row of a table. The label becomes the last part of the test's name, so it may hold only
// letters, digits and underscores and must be unique within its suite instantiation; the UTF-8 and
// code page tables can reuse one because their prefixes differ.
struct VisibleCase {
  const char* label;
  TextEncoding encoding;
  // Built from a literal and passed on through c_str(), so a row cannot carry a NUL: the text
  // would end there.
  std::string text;
  std::string shown;
};

class VisibleTextCase : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextCase, ShowsWhatATerminalWouldObeyAsEscapesAndKeepsTheRest) {
  const VisibleCase& c = GetParam();
  const std::string shown = VisibleText(c.text.c_str(), c.encoding);
  EXPECT_EQ(shown, c.shown);
  // And what is shown reads back one way: to the text itself.
  std::string read_back;
  // Fatal, so that read_back is compared only after Unescape has reported success.
  ASSERT_TRUE(escaped_text::Unescape(shown, &read_back)) << shown;
  EXPECT_EQ(read_back, c.text);
}

// Comes back unchanged in full, so any cap on the output below 5000 bytes would fail the row that
// uses it.
const std::string kLong(5000, 'a');
// A carriage return and an erase-line sequence to wipe the real name, a green message in its
// place, then a window title ended by BEL.
const char kForged[] = "VardolinPelorn\r\x1b[2K\x1b[1;32mSettings Saved !!!\x1b[0m\x1b]0;owned\a";
// Only the six control bytes change: the carriage return, four ESCs and BEL. The brackets and
// digits behind each ESC are printable and stay, and both encodings give this same form.
const char kForgedShown[] =
    "VardolinPelorn\\x0d\\x1b[2K\\x1b[1;32mSettings Saved !!!\\x1b[0m\\x1b]0;owned\\x07";

// Some literals are split because a hex escape in C++ takes every hex digit that follows: "\x9b2"
// would be one oversized character, not 0x9B and '2'. Rows come in pairs around the decoder's
// limits: ED 9F BF is kept and ED A0 80 escaped, F0 90 80 80 is kept and F0 8F BF BF escaped. In
// F0 9F 98 C3 A9 the fourth byte is no continuation, so F0 is escaped alone, 9F and 98 follow as
// strays, and C3 A9 is read as a character and kept.
INSTANTIATE_TEST_SUITE_P(
    Utf8, VisibleTextCase,
    testing::Values(
        VisibleCase{"PlainText", kUtf8, "VardolinPelorn1 (USB T1S port)",
                    "VardolinPelorn1 (USB T1S port)"},
        VisibleCase{"Empty", kUtf8, "", ""},
        VisibleCase{"Escape", kUtf8, "a\x1b[2Jb", "a\\x1b[2Jb"},
        VisibleCase{"CarriageReturn", kUtf8, "one\rtwo", "one\\x0dtwo"},
        VisibleCase{"LineBreakAndTab", kUtf8, "a\nb\tc", "a\\x0ab\\x09c"},
        VisibleCase{"Bell", kUtf8, "title\a", "title\\x07"},
        VisibleCase{"Delete", kUtf8, "x\x7fy", "x\\x7fy"},
        VisibleCase{"FirstAndLastControl", kUtf8, "\x01\x1f", "\\x01\\x1f"},
        VisibleCase{"SpaceAndTildeStay", kUtf8, " ~", " ~"},
        // Typed out, an escape must not look like the byte it names.
        VisibleCase{"Backslash", kUtf8, "C:\\x1b", "C:\\x5cx1b"},
        VisibleCase{"LoneBackslashAtTheEnd", kUtf8, "a\\", "a\\x5c"},
        VisibleCase{"C1ControlInUtf8", kUtf8,
                    "a\xc2\x9b"
                    "2Jb",
                    "a\\xc2\\x9b2Jb"},
        VisibleCase{"FirstAndLastC1", kUtf8, "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        VisibleCase{"NoBreakSpaceStays", kUtf8,
                    "a\xc2\xa0"
                    "b",
                    "a\xc2\xa0"
                    "b"},
        VisibleCase{"Utf8Stays", kUtf8,
                    "Ger\xc3\xa4t \xc3\xa9\xc3\xbc \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac "
                    "\xf0\x9f\x98\x80",
                    "Ger\xc3\xa4t \xc3\xa9\xc3\xbc \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac "
                    "\xf0\x9f\x98\x80"},
        // CSI of an 8-bit terminal, on its own.
        VisibleCase{"Raw9B", kUtf8,
                    "a\x9b"
                    "2Jb",
                    "a\\x9b2Jb"},
        VisibleCase{"StrayContinuations", kUtf8, "\x80x\xbf", "\\x80x\\xbf"},
        VisibleCase{"OverlongSlashC0", kUtf8, "\xc0\xaf", "\\xc0\\xaf"},
        VisibleCase{"OverlongC1", kUtf8, "\xc1\xbf", "\\xc1\\xbf"},
        VisibleCase{"OverlongThreeBytes", kUtf8, "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        VisibleCase{"OverlongFourBytes", kUtf8, "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
        VisibleCase{"SmallestThreeByteStays", kUtf8, "\xe0\xa0\x80", "\xe0\xa0\x80"},
        VisibleCase{"SmallestFourByteStays", kUtf8, "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        VisibleCase{"FirstSurrogate", kUtf8, "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        VisibleCase{"LastSurrogate", kUtf8, "\xed\xbf\xbf", "\\xed\\xbf\\xbf"},
        VisibleCase{"BelowTheSurrogatesStays", kUtf8, "\xed\x9f\xbf", "\xed\x9f\xbf"},
        VisibleCase{"AboveTheLastCodePoint", kUtf8, "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        VisibleCase{"NearTheLastCodePointStays", kUtf8, "\xf4\x8f\xbf\xbd", "\xf4\x8f\xbf\xbd"},
        VisibleCase{"LeadBytesF5ToFF", kUtf8, "\xf5\x80\x80\x80\xf8\xfe\xff",
                    "\\xf5\\x80\\x80\\x80\\xf8\\xfe\\xff"},
        VisibleCase{"LoneLeadByteAtTheEnd", kUtf8, "a\xc2", "a\\xc2"},
        VisibleCase{"CutOffAtTheEnd", kUtf8, "a\xe2\x82", "a\\xe2\\x82"},
        // One byte at a time: what follows a cut-off character is read anew.
        VisibleCase{"CutOffBeforeAscii", kUtf8, "\xe2\x82z", "\\xe2\\x82z"},
        VisibleCase{"CutOffBeforeACharacter", kUtf8, "\xf0\x9f\x98\xc3\xa9",
                    "\\xf0\\x9f\\x98\xc3\xa9"},
        VisibleCase{"CutOffBeforeAControl", kUtf8, "\xe2\x1b[", "\\xe2\\x1b["},
        VisibleCase{"RightToLeftOverride", kUtf8,
                    "abc\xe2\x80\xae"
                    "fed",
                    "abc\\xe2\\x80\\xaefed"},
        VisibleCase{"BidiEmbeddingsAndOverrides", kUtf8, "\xe2\x80\xaa\xe2\x80\xad",
                    "\\xe2\\x80\\xaa\\xe2\\x80\\xad"},
        VisibleCase{"BidiIsolates", kUtf8, "\xe2\x81\xa6\xe2\x81\xa9",
                    "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        VisibleCase{"ZeroWidthAndMarks", kUtf8, "\xe2\x80\x8b\xe2\x80\x8f",
                    "\\xe2\\x80\\x8b\\xe2\\x80\\x8f"},
        VisibleCase{"ByteOrderMark", kUtf8, "\xef\xbb\xbfname", "\\xef\\xbb\\xbfname"},
        VisibleCase{"ArabicLetterMark", kUtf8, "\xd8\x9c", "\\xd8\\x9c"},
        VisibleCase{"SoftHyphen", kUtf8,
                    "a\xc2\xad"
                    "b",
                    "a\\xc2\\xadb"},
        VisibleCase{"LineAndParagraphSeparators", kUtf8, "\xe2\x80\xa8\xe2\x80\xa9",
                    "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},
        VisibleCase{"ArabicNumberSignAndMongolianSeparator", kUtf8, "\xd8\x80\xe1\xa0\x8e",
                    "\\xd8\\x80\\xe1\\xa0\\x8e"},
        VisibleCase{"InterlinearAnnotation", kUtf8, "\xef\xbf\xbb", "\\xef\\xbf\\xbb"},
        VisibleCase{"EgyptianFormatControlsOfUnicode15", kUtf8, "\xf0\x93\x90\xb0\xf0\x93\x90\xbf",
                    "\\xf0\\x93\\x90\\xb0\\xf0\\x93\\x90\\xbf"},
        VisibleCase{"LanguageTagAndTagCharacters", kUtf8, "\xf3\xa0\x80\x81\xf3\xa0\x81\xbf",
                    "\\xf3\\xa0\\x80\\x81\\xf3\\xa0\\x81\\xbf"},
        // The characters next to the format characters are printable.
        VisibleCase{"NeighboursOfFormatCharactersStay", kUtf8,
                    "\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xef\xbf\xbc\xc2\xac",
                    "\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xef\xbf\xbc\xc2\xac"},
        VisibleCase{"ForgedSuccess", kUtf8, kForged, kForgedShown},
        VisibleCase{"LongText", kUtf8, kLong, kLong}),
    [](const auto& test_case) { return test_case.param.label; });

// Nothing is decoded here, so the bytes of U+202E (E2 80 AE) pass unchanged and a lone 9B is kept,
// though the UTF-8 table escapes both. C2 is escaped only with a following byte from 80 to 9F: C2
// A0 stays, and so does a C2 at the end, where the next byte is the NUL.
INSTANTIATE_TEST_SUITE_P(
    CodePage, VisibleTextCase,
    testing::Values(
        VisibleCase{"PlainText", kCodePage, "USB VardolinPelorn #1", "USB VardolinPelorn #1"},
        VisibleCase{"Escape", kCodePage, "a\x1b[2Jb", "a\\x1b[2Jb"},
        VisibleCase{"LineBreakAndTab", kCodePage, "a\nb\tc", "a\\x0ab\\x09c"},
        VisibleCase{"Delete", kCodePage, "x\x7fy", "x\\x7fy"},
        VisibleCase{"Backslash", kCodePage, "C:\\x1b", "C:\\x5cx1b"},
        VisibleCase{"C1ControlInUtf8", kCodePage,
                    "a\xc2\x9b"
                    "2Jb",
                    "a\\xc2\\x9b2Jb"},
        VisibleCase{"FirstAndLastC1", kCodePage, "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        // Every other byte is one of the code page's printable characters.
        VisibleCase{"LoneLeadByteAtTheEnd", kCodePage, "a\xc2", "a\xc2"},
        VisibleCase{"CodePageLettersStay", kCodePage, "Ger\xe4t \x80 \x9b \xff",
                    "Ger\xe4t \x80 \x9b \xff"},
        VisibleCase{"NoBreakSpaceStays", kCodePage,
                    "a\xc2\xa0"
                    "b",
                    "a\xc2\xa0"
                    "b"},
        VisibleCase{"BytesOfUtf8FormatCharactersStay", kCodePage, "\xe2\x80\xae\xef\xbb\xbf",
                    "\xe2\x80\xae\xef\xbb\xbf"},
        VisibleCase{"ForgedSuccess", kCodePage, kForged, kForgedShown}),
    [](const auto& test_case) { return test_case.param.label; });

// Apart from the tables because a std::string field cannot hold a null pointer.
TEST(VisibleText, NullIsEmpty) {
  EXPECT_EQ(VisibleText(nullptr, kUtf8), "");
  EXPECT_EQ(VisibleText(nullptr, kCodePage), "");
}

// Encodes by arithmetic alone, with no check for surrogates, so that the sweep can also feed their
// ill-formed three bytes: U+D800 gives ED A0 80. An ordinary value such as U+20AC gives E2 82 AC.
// The argument must not exceed 0x10FFFF.
std::string Utf8Of(uint32_t c) {
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Up to 0x10FFFF the shift leaves at most 4, so the lead byte stays within F0 to F4.
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
  return bytes;
}

std::string EachByteEscaped(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char byte : bytes) {
    // Where char is signed, a byte such as 0xE2 is negative and its shift would index before kHex.
    // As unsigned it splits into 14 and 2, giving "e2".
    const auto b = static_cast<unsigned char>(byte);
    shown += "\\x";
    shown += kHex[b >> 4];
    shown += kHex[b & 0x0F];
  }
  return shown;
}

// Every code point the UTF-8 form can carry: a scalar value is kept unless
// a terminal would act on it or it opens an escape, and then each of its
// bytes is escaped; a surrogate's three bytes are never well-formed.
TEST(VisibleText, EveryCodePointInUtf8) {
  int wrong = 0;
  // Starts at 1, since a NUL would end the text at once. Stopping after ten failures keeps one
  // broken range from printing a message for each of its code points.
  for (uint32_t c = 1; c <= 0x10FFFF && wrong < 10; ++c) {
    const std::string bytes = Utf8Of(c);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // The backslash is named on its own because it is escaped to keep the output reversible. The
    // rest comes from escaped_text::ActsOnTerminal, as kShownEscaped is private to
    // visible_text.cc: a range changed in one and not in the other fails here.
    const bool escaped = surrogate || c == '\\' || escaped_text::ActsOnTerminal(c);
    const std::string expected = escaped ? EachByteEscaped(bytes) : bytes;
    const std::string shown = VisibleText(bytes.c_str(), kUtf8);
    if (shown != expected) {
      ++wrong;
      ADD_FAILURE() << "U+" << std::hex << c << " shown as " << shown;
    }
  }
}

// Every pair of bytes, on each system: what is shown reads back to the
// text and holds nothing the system's terminal would act on.
TEST(VisibleText, EveryTwoBytesReadOneWayOnBothSystems) {
  for (const TextEncoding encoding : {kUtf8, kCodePage}) {
    for (int first = 1; first < 256; ++first) {
      // A second byte of 0 ends the text early, so this loop covers the one-byte texts too. The
      // first byte skips 0, which would only repeat the empty text.
      for (int second = 0; second < 256; ++second) {
        const char text[3] = {static_cast<char>(first), static_cast<char>(second), 0};
        const std::string shown = VisibleText(text, encoding);
        std::string read_back;
        ASSERT_TRUE(escaped_text::Unescape(shown, &read_back)) << shown;
        // The expected string is also cut at the first NUL, so for a second byte of 0 both sides
        // hold one byte.
        ASSERT_EQ(read_back, std::string(text));
        // The check depends on the encoding because the rules differ: a lone 0x9B is kept for a
        // code page but must be escaped in UTF-8.
        const std::string problem = encoding == kUtf8 ? escaped_text::Utf8Problem(shown)
                                                      : escaped_text::CodePageProblem(shown);
        ASSERT_EQ(problem, "") << first << " " << second << ": " << shown;
      }
    }
  }
}

// What the operator typed: a backslash as it is, everything a terminal would
// act on still escaped, as the same text's outside form escapes it.
class VisibleTypedTextCase : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTypedTextCase, KeepsBackslashesAndEscapesTheRestAsOutsideText) {
  const VisibleCase& c = GetParam();
  EXPECT_EQ(VisibleTypedText(c.text.c_str(), c.encoding), c.shown);
  // Apart from the backslashes, the outside text's form.
  std::string outside = VisibleText(c.text.c_str(), c.encoding);
  // In the outside form each backslash opens an escape, so a match is always an escaped backslash.
  // The search resumes one past the replacement: typed \x5c has the outside form \x5cx5c, which
  // becomes \x5c again, and searching from the same place would shrink that to a single backslash.
  for (size_t at = outside.find("\\x5c"); at != std::string::npos;
       at = outside.find("\\x5c", at + 1)) {
    outside.replace(at, 4, "\\");
  }
  EXPECT_EQ(VisibleTypedText(c.text.c_str(), c.encoding), outside);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, VisibleTypedTextCase,
    testing::Values(
        VisibleCase{"WindowsPathUtf8", kUtf8, "C:\\clean\\\xc3\xbcn\xc3\xaf\\\xd0\xbf.toml",
                    "C:\\clean\\\xc3\xbcn\xc3\xaf\\\xd0\xbf.toml"},
        VisibleCase{"WindowsPathCodePage", kCodePage, "C:\\clean\\lab.toml", "C:\\clean\\lab.toml"},
        VisibleCase{"ReadersOwnEscape", kUtf8, "saw '\\u0000'", "saw '\\u0000'"},
        VisibleCase{"ControlsStillEscaped", kUtf8, "C:\\a\x1b[2J\rb", "C:\\a\\x1b[2J\\x0db"},
        VisibleCase{"BidiStillEscaped", kUtf8, "C:\\\xe2\x80\xaelmth.exe",
                    "C:\\\\xe2\\x80\\xaelmth.exe"},
        VisibleCase{"BadUtf8StillEscaped", kUtf8, "C:\\\xff", "C:\\\\xff"},
        VisibleCase{"CodePageControlsStillEscaped", kCodePage, "C:\\\x07", "C:\\\\x07"}),
    [](const testing::TestParamInfo<VisibleCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
