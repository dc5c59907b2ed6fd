/*
 * Checks the conversion between indexes and device names in both directions. One table of sources
 * drives a parameterized test that puts each row to all three reading functions, so a row shows
 * where their answers part: "{07}" yields index 0, yet counts as written as an index and keeps its
 * text for libpcap. Separate tests cover the writing side and the trip out and back.
 */
#include "platform/linux/device_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "testing/case_label.h"

namespace {

using case_label::operator<<;

TEST(DeviceNameOfIndexTest, WritesTheIndexInBraces) {
  EXPECT_EQ(DeviceNameOfIndex(7), "{7}");
  EXPECT_EQ(DeviceNameOfIndex(1), "{1}");
  EXPECT_EQ(DeviceNameOfIndex(2147483647u), "{2147483647}");
}

struct SourceCase {
  const char* label;
  const char* source;
  uint32_t index;  // 0: names no index
  // Depends on the opening brace alone, so it is true even for "{}" and "{7", whose index is 0.
  bool written_as_index;
  // Never null, since it is compared with a std::string; the null source expects "".
  const char* libpcap_name;
};

class DeviceSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(DeviceSourceTest, TakesTheIndexOutOfTheSource) {
  const SourceCase& c = GetParam();
  EXPECT_EQ(IndexOfDeviceName(c.source), c.index);
  EXPECT_EQ(NamesAnIndex(c.source), c.written_as_index);
  EXPECT_EQ(LibpcapNameOfSource(c.source), c.libpcap_name);
}

// "{2147483648}" is one past the limit, while the long run of nines would overflow even 64 bits if
// the limit were checked only after the last digit.
INSTANTIATE_TEST_SUITE_P(
    Sources, DeviceSourceTest,
    testing::Values(SourceCase{"braced_index", "{7}", 7, true, "{7}"},
                    SourceCase{"npcap_style", "rpcap://{12}", 12, true, "{12}"},
                    SourceCase{"largest_index", "{2147483647}", 2147483647u, true, "{2147483647}"},
                    SourceCase{"past_the_largest_index", "{2147483648}", 0, true, "{2147483648}"},
                    SourceCase{"far_past_the_largest_index", "{99999999999999999999999}", 0, true,
                               "{99999999999999999999999}"},
                    SourceCase{"zero", "{0}", 0, true, "{0}"},
                    SourceCase{"leading_zero", "{07}", 0, true, "{07}"},
                    SourceCase{"sign", "{+7}", 0, true, "{+7}"},
                    SourceCase{"negative", "{-7}", 0, true, "{-7}"},
                    SourceCase{"blank_inside", "{ 7}", 0, true, "{ 7}"},
                    SourceCase{"interface_name_in_braces", "{usb0}", 0, true, "{usb0}"},
                    SourceCase{"digits_then_letters", "{7a}", 0, true, "{7a}"},
                    SourceCase{"empty_braces", "{}", 0, true, "{}"},
                    SourceCase{"unclosed", "{7", 0, true, "{7"},
                    SourceCase{"text_after_braces", "{7}x", 0, true, "{7}x"},
                    SourceCase{"libpcap_own_name", "any", 0, false, "any"},
                    SourceCase{"libpcap_own_name_npcap_style", "rpcap://nflog", 0, false, "nflog"},
                    SourceCase{"interface_name", "usb0", 0, false, "usb0"},
                    SourceCase{"closing_brace_only", "7}", 0, false, "7}"},
                    SourceCase{"empty", "", 0, false, ""},
                    SourceCase{"missing", nullptr, 0, false, ""}),
    [](const testing::TestParamInfo<SourceCase>& param_info) {
      // GoogleTest builds the test's name from this, so labels must be unique and hold only
      // letters, digits and underscores.
      return std::string(param_info.param.label);
    });

// The name the list shows is the one open takes back.
TEST(DeviceNameTest, RoundTrips) {
  // 10 has a zero after its first digit, which must be accepted; the last value is the largest
  // index the reader takes.
  for (uint32_t index : {1u, 7u, 10u, 65536u, 2147483647u}) {
    EXPECT_EQ(IndexOfDeviceName(DeviceNameOfIndex(index).c_str()), index);
  }
}

}  // namespace
