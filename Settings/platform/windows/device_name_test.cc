#include "platform/windows/device_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/case_label.h"

namespace {

using case_label::operator<<;

struct DeviceCase {
  const char* label;
  std::string path;
  std::string device;  // "" for a name that is no device's
};

class DeviceNameCase : public testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceNameCase, TellsTheDeviceAPathNames) {
  EXPECT_EQ(DeviceNameIn(GetParam().path), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DeviceNameCase,
    testing::Values(DeviceCase{"Console", "CON", "CON"}, DeviceCase{"Null", "NUL", "NUL"},
                    DeviceCase{"Serial", "COM1", "COM1"}, DeviceCase{"Auxiliary", "AUX", "AUX"},
                    DeviceCase{"Printer", "PRN", "PRN"}, DeviceCase{"LastPrinter", "LPT9", "LPT9"},
                    DeviceCase{"ConsoleInput", "CONIN$", "CONIN$"},
                    DeviceCase{"ConsoleOutput", "conout$", "CONOUT$"},
                    DeviceCase{"LowerCase", "com1", "COM1"},
                    DeviceCase{"WithExtension", "nul.toml", "NUL"},
                    DeviceCase{"WithTwoExtensions", "aux.plan.toml", "AUX"},
                    DeviceCase{"InAFolder", "C:\\clean\\com1.toml", "COM1"},
                    DeviceCase{"InAFolderWithSlashes", "C:/clean/Con.txt", "CON"},
                    DeviceCase{"OnADrive", "C:nul", "NUL"},
                    DeviceCase{"SpacesBeforeTheExtension", "com1  .toml", "COM1"},
                    DeviceCase{"TrailingDots", "nul...", "NUL"},
                    DeviceCase{"AStream", "con:stream", "CON"},
                    DeviceCase{"SuperscriptPort", "COM\xC2\xB9", "COM\xC2\xB9"},
                    // Names that are files.
                    DeviceCase{"PortZero", "COM0", ""}, DeviceCase{"PortTen", "COM10", ""},
                    DeviceCase{"LongerName", "console.toml", ""},
                    DeviceCase{"DeviceAsFolder", "C:\\nul\\plan.toml", ""},
                    DeviceCase{"EndsInAFolder", "C:\\clean\\", ""}, DeviceCase{"Empty", "", ""},
                    DeviceCase{"PlainPlan", "lab.toml", ""}, DeviceCase{"LeadingSpace", " nul", ""},
                    // The namespaces that take a path as it is written.
                    DeviceCase{"Win32FilePath", "\\\\?\\C:\\clean\\com1.toml", ""},
                    DeviceCase{"DevicePath", "\\\\.\\COM1", ""}),
    [](const testing::TestParamInfo<DeviceCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
