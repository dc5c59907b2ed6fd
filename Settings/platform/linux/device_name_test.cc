#include "platform/linux/device_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

struct NameCase {
  const char* label;
  const char* given;
  const char* expected;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
};

class BracedInterfaceNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(BracedInterfaceNameTest, EnclosesTheInterfaceName) {
  EXPECT_EQ(BracedInterfaceName(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BracedInterfaceNameTest,
    testing::Values(NameCase{"usb", "usb0", "{usb0}"}, NameCase{"loopback", "lo", "{lo}"},
                    NameCase{"product_name", "VardolinPelorn1", "{VardolinPelorn1}"},
                    NameCase{"empty", "", "{}"}, NameCase{"missing", nullptr, "{}"},
                    NameCase{"brace_inside", "a}b", "{a}b}"}),
    [](const testing::TestParamInfo<NameCase>& param_info) { return std::string(param_info.param.label); });

class InterfaceNameOfSourceTest : public testing::TestWithParam<NameCase> {};

TEST_P(InterfaceNameOfSourceTest, TakesTheInterfaceOutOfTheSource) {
  EXPECT_EQ(InterfaceNameOfSource(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, InterfaceNameOfSourceTest,
    testing::Values(NameCase{"braced", "{usb0}", "usb0"},
                    NameCase{"without_braces", "usb0", "usb0"},
                    NameCase{"npcap_style", "rpcap://{usb0}", "usb0"},
                    NameCase{"npcap_style_without_braces", "rpcap://usb0", "usb0"},
                    NameCase{"opening_brace_only", "{usb0", "{usb0"},
                    NameCase{"closing_brace_only", "usb0}", "usb0}"},
                    NameCase{"brace_inside_kept", "{a}b}", "a}b"},
                    NameCase{"empty_braces", "{}", ""}, NameCase{"empty", "", ""},
                    NameCase{"missing", nullptr, ""}),
    [](const testing::TestParamInfo<NameCase>& param_info) { return std::string(param_info.param.label); });

// The name the list shows is the one open takes back.
TEST(DeviceNameTest, RoundTrips) {
  for (const char* name : {"usb0", "VardolinPelorn1", "lo", "enx02000005ab"}) {
    EXPECT_EQ(InterfaceNameOfSource(BracedInterfaceName(name).c_str()), name);
  }
}

}  // namespace
