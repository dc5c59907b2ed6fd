/*
 * Runs ReadFloatText over a table of texts and checks the error code, the number of characters
 * taken and the value left behind. Each text is handed over as a piece of a longer buffer, so a
 * read past its end would change the result.
 */
#include "float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "testing/case_label.h"

namespace {

using case_label::operator<<;

struct FloatCase {
  const char* label;
  const char* text;
  size_t read;  // characters taken
  std::errc outcome;
  double value;  // when read
};

const FloatCase kFloatCases[] = {
    {"Decimal", "100.5", 5, std::errc{}, 100.5},
    {"Exponent", "5e+22", 5, std::errc{}, 5e22},
    {"NegativeExponent", "6.626e-34", 9, std::errc{}, 6.626e-34},
    {"StopsAtTheFirstCharacterThatIsNoPart", "3.25x", 4, std::errc{}, 3.25},
    {"Nothing", "", 0, std::errc::invalid_argument, 0},
    {"NoDigits", "x1", 0, std::errc::invalid_argument, 0},
    {"TooLarge", "1e999", 5, std::errc::result_out_of_range, 0},
};

class FloatText : public testing::TestWithParam<FloatCase> {};

// As std::from_chars reads the TOML reader's texts, and only within the
// bytes it is handed: the text after them is never looked at.
TEST_P(FloatText, ReadsAsFromCharsDoes) {
  const FloatCase& row = GetParam();
  // Digits directly after the piece show an overrun: if 100.5 were read on into 999, the value
  // would be 100.5999 and the length 8 instead of 5.
  const std::string text = std::string(row.text) + "999";
  const char* last = text.data() + std::strlen(row.text);
  // No row expects -7, so finding it after a failure shows that nothing was written.
  double value = -7;
  const std::from_chars_result result = ReadFloatText(text.data(), last, &value);
  EXPECT_EQ(result.ec, row.outcome);
  EXPECT_EQ(result.ptr - text.data(), static_cast<std::ptrdiff_t>(row.read));
  if (row.outcome == std::errc{}) {
    EXPECT_EQ(value, row.value);
  } else {
    EXPECT_EQ(value, -7);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, FloatText, testing::ValuesIn(kFloatCases),
                         [](const testing::TestParamInfo<FloatCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

}  // namespace
