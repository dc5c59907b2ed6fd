#include "testing/case_label.h"
#include "visible_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using case_label::operator<<;

struct VisibleCase {
  const char* label;
  std::string text;
  std::string shown;
};

class VisibleTextCase : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextCase, ShowsControlsAsEscapesAndKeepsTheRest) {
  EXPECT_EQ(VisibleText(GetParam().text.c_str()), GetParam().shown);
}

const std::string kLong(5000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextCase,
    testing::Values(
        VisibleCase{"PlainText", "VardolinPelorn1 (USB T1S port)", "VardolinPelorn1 (USB T1S port)"},
        VisibleCase{"Empty", "", ""},
        VisibleCase{"Escape", "a\x1b[2Jb", "a\\x1b[2Jb"},
        VisibleCase{"CarriageReturn", "one\rtwo", "one\\x0dtwo"},
        VisibleCase{"LineBreakAndTab", "a\nb\tc", "a\\x0ab\\x09c"},
        VisibleCase{"Bell", "title\a", "title\\x07"},
        VisibleCase{"Delete", "x\x7fy", "x\\x7fy"},
        VisibleCase{"FirstAndLastControl", "\x01\x1f", "\\x01\\x1f"},
        VisibleCase{"SpaceAndTildeStay", " ~", " ~"},
        // CSI and OSC as UTF-8 C1 controls: both bytes shown.
        VisibleCase{"C1ControlInUtf8", "a\xc2\x9b" "2Jb", "a\\xc2\\x9b2Jb"},
        VisibleCase{"FirstAndLastC1", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        // U+00A0 and up are printable: the same lead byte, another range.
        VisibleCase{"NoBreakSpaceStays", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        VisibleCase{"Utf8Stays", "Ger\xc3\xa4t \xe2\x82\xac", "Ger\xc3\xa4t \xe2\x82\xac"},
        VisibleCase{"LoneLeadByteAtTheEnd", "a\xc2", "a\xc2"},
        VisibleCase{"BackslashStays", "C:\\x1b", "C:\\x1b"},
        VisibleCase{"ForgedSuccess",
                    "VardolinPelorn\r\x1b[2K\x1b[1;32mSettings Saved !!!\x1b[0m\x1b]0;owned\a",
                    "VardolinPelorn\\x0d\\x1b[2K\\x1b[1;32mSettings Saved !!!\\x1b[0m"
                    "\\x1b]0;owned\\x07"},
        VisibleCase{"LongText", kLong, kLong}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(VisibleText, NullIsEmpty) { EXPECT_EQ(VisibleText(nullptr), ""); }

}  // namespace
