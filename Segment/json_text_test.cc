#include "json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Python's json reads each back to the same bytes: the quote and the
// backslash escaped, every control byte and DEL as \u00XX, the rest as it is.
TEST(JsonString, EscapesWhatJsonAndTerminalsMustNotSeeRaw) {
  EXPECT_EQ(JsonString(""), "\"\"");
  EXPECT_EQ(JsonString("usb0"), "\"usb0\"");
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString(std::string("\0\n\x1b\x7f", 4)), "\"\\u0000\\u000a\\u001b\\u007f\"");
  EXPECT_EQ(JsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

}  // namespace
