// The cause of a failed Save: every fact the system can give, and the line
// the operator reads for it.
#include "platform/linux/save_failure_cause.h"

#include <gtest/gtest.h>
#include <linux/if.h>

#include <ostream>
#include <string>

#include "console.h"
#include "testing/case_label.h"
#include "testing/scripted_console.h"

namespace {

using case_label::operator<<;

constexpr uint32_t kCarrying = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

struct CauseCase {
  const char* label;
  SaveFailureFacts facts;
  SaveFailureCause cause;
};

SaveFailureFacts Facts(bool gone, bool refused, bool known, uint32_t flags) {
  SaveFailureFacts facts;
  facts.link_gone = gone;
  facts.raw_socket_refused = refused;
  facts.flags_known = known;
  facts.flags = flags;
  return facts;
}

class SaveFailureCauseTest : public testing::TestWithParam<CauseCase> {};

TEST_P(SaveFailureCauseTest, NamesTheFirstCauseThatHolds) {
  EXPECT_EQ(ClassifySaveFailure(GetParam().facts), GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Facts, SaveFailureCauseTest,
    testing::Values(
        CauseCase{"gone", Facts(true, false, false, 0), SaveFailureCause::kNotPluggedIn},
        // A missing adapter comes first: nothing else can be mended until it
        // is back.
        CauseCase{"gone_and_no_right", Facts(true, true, false, 0),
                  SaveFailureCause::kNotPluggedIn},
        CauseCase{"no_right", Facts(false, true, true, kCarrying), SaveFailureCause::kNoRight},
        CauseCase{"no_right_and_down", Facts(false, true, true, 0), SaveFailureCause::kNoRight},
        CauseCase{"no_right_link_unknown", Facts(false, true, false, 0),
                  SaveFailureCause::kNoRight},
        CauseCase{"down", Facts(false, false, true, IFF_LOWER_UP | IFF_RUNNING),
                  SaveFailureCause::kDown},
        CauseCase{"down_without_carrier", Facts(false, false, true, 0), SaveFailureCause::kDown},
        CauseCase{"up_without_carrier", Facts(false, false, true, IFF_UP),
                  SaveFailureCause::kNoCarrier},
        CauseCase{"carrier_but_not_running", Facts(false, false, true, IFF_UP | IFF_LOWER_UP),
                  SaveFailureCause::kNoCarrier},
        CauseCase{"running_without_lower_up", Facts(false, false, true, IFF_UP | IFF_RUNNING),
                  SaveFailureCause::kNoCarrier},
        CauseCase{"all_well", Facts(false, false, true, kCarrying), SaveFailureCause::kUnknown},
        CauseCase{"link_could_not_be_asked", Facts(false, false, false, 0),
                  SaveFailureCause::kUnknown}),
    [](const testing::TestParamInfo<CauseCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct LineCase {
  const char* label;
  SaveFailureCause cause;
  const char* name;
  const char* line;
};

class SaveFailureLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(SaveFailureLineTest, WritesTheOperatorsLine) {
  ScriptedConsole screen("");
  WriteSaveFailureCause(GetParam().cause, GetParam().name, screen.console);
  EXPECT_EQ(screen.screen(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SaveFailureLineTest,
    testing::Values(
        LineCase{"not_plugged_in", SaveFailureCause::kNotPluggedIn, "",
                 "Cause: the adapter is not plugged in. Plug it back in: it is found again at the "
                 "next Save.\n"},
        LineCase{"no_right", SaveFailureCause::kNoRight, "usb0",
                 "Cause: no right to send raw frames. Run as root, or as a member of the group "
                 "oxapelorn (installed package).\n"},
        LineCase{"down", SaveFailureCause::kDown, "usb0",
                 "Cause: the interface usb0 is down. Bring it up, as root: ip link set usb0 up\n"},
        LineCase{"no_carrier", SaveFailureCause::kNoCarrier, "usb0",
                 "Cause: no carrier on usb0. Check the segment's cable and that the far end is "
                 "up.\n"},
        LineCase{"unknown", SaveFailureCause::kUnknown, "usb0", ""},
        // The name is the system's: a control character in it is shown,
        // never obeyed, both times it appears.
        LineCase{"down_name_with_escape", SaveFailureCause::kDown, "\x1b[2Jusb0",
                 "Cause: the interface \\x1b[2Jusb0 is down. Bring it up, as root: ip link set "
                 "\\x1b[2Jusb0 up\n"},
        LineCase{"no_carrier_name_with_line_break", SaveFailureCause::kNoCarrier,
                 "usb0\nSettings Saved !!!",
                 "Cause: no carrier on usb0\\x0aSettings Saved !!!. Check the segment's cable and "
                 "that the far end is up.\n"}),
    [](const testing::TestParamInfo<LineCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
