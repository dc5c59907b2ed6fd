// The cause of a failed Save: every fact the system can give, and the line
// the operator reads for it.
#include "platform/linux/save_failure_cause.h"

#include <gtest/gtest.h>
#include <linux/if.h>

#include <cerrno>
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
  CauseDetails details = CauseDetails{};
};

class SaveFailureLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(SaveFailureLineTest, WritesTheOperatorsLine) {
  ScriptedConsole screen("");
  WriteSaveFailureCause(GetParam().cause, GetParam().name, screen.console, GetParam().details);
  EXPECT_EQ(screen.screen(), GetParam().line);
}

CauseDetails Listed(const char* name) {
  CauseDetails details;
  details.listed_name = name;
  return details;
}

CauseDetails RefusedWith(int error) {
  CauseDetails details;
  details.send_error = error;
  return details;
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
        // Where no fact is known, the line says so.
        LineCase{"unknown", SaveFailureCause::kUnknown, "usb0",
                 "Cause: not known: the system told of no fault.\n"},
        LineCase{"dropped", SaveFailureCause::kDropped, "usb0",
                 "Cause: frames were dropped on usb0 and this one may be among them. A second "
                 "Save does no harm: it sends all nine settings.\n"},
        LineCase{"queue_replaced", SaveFailureCause::kQueueReplaced, "usb0",
                 "Cause: the queue of usb0 was removed or replaced while it held the frame, which "
                 "may have gone with it. A second Save does no harm: it sends all nine "
                 "settings.\n"},
        LineCase{"held_in_the_queue", SaveFailureCause::kHeldInQueue, "usb0",
                 "Cause: the frame still waits in the queue of usb0 after 2 seconds: the adapter "
                 "has not taken it yet, and it may still go out. A second Save does no harm: it "
                 "sends all nine settings.\n"},
        LineCase{"not_taken", SaveFailureCause::kNotTaken, "usb0",
                 "Cause: usb0 was handed the frame, but the adapter has not taken it in 2 seconds "
                 "(its far end may not be taking frames); it may still go out. A second Save does "
                 "no harm: it sends all nine settings.\n"},
        LineCase{"no_answer_before", SaveFailureCause::kNoAnswerBefore, "usb0",
                 "Cause: the system did not answer Save's questions about usb0, so nothing was "
                 "sent. Save again in a moment.\n"},
        LineCase{"no_answer_after", SaveFailureCause::kNoAnswerAfter, "usb0",
                 "Cause: the system did not answer Save's questions about usb0 after the send, so "
                 "it is not known whether the frame went out. A second Save does no harm: it "
                 "sends all nine settings.\n"},
        // The kernel's refusal of the send, in the operator's words.
        LineCase{"refused_no_room", SaveFailureCause::kSendRefused, "usb0",
                 "Cause: the system refused the frame: the queue of usb0 had no room for it (a "
                 "full queue, or one that takes no frames). A second Save does no harm: it sends "
                 "all nine settings.\n",
                 RefusedWith(ENOBUFS)},
        LineCase{"refused_down", SaveFailureCause::kSendRefused, "usb0",
                 "Cause: the interface usb0 is down. Bring it up, as root: ip link set usb0 up\n",
                 RefusedWith(ENETDOWN)},
        LineCase{"refused_gone", SaveFailureCause::kSendRefused, "usb0",
                 "Cause: the system refused the frame: the interface usb0 went away as it was "
                 "sent.\n",
                 RefusedWith(ENXIO)},
        LineCase{"refused_by_a_rule", SaveFailureCause::kSendRefused, "usb0",
                 "Cause: the system refused the frame: a security rule of this host forbids "
                 "sending it on usb0.\n",
                 RefusedWith(EPERM)},
        LineCase{"refused_without_a_reason", SaveFailureCause::kSendRefused, "usb0",
                 "Cause: the capture library refused to send the frame on usb0; the system "
                 "reported no error.\n",
                 RefusedWith(0)},
        LineCase{"refused_otherwise", SaveFailureCause::kSendRefused, "usb0",
                 "Cause: the system refused to send the frame on usb0 (error EMSGSIZE).\n",
                 RefusedWith(EMSGSIZE)},
        // Renamed since the listing: the failure line shows the old name.
        LineCase{"no_carrier_renamed", SaveFailureCause::kNoCarrier, "usb0",
                 "Cause: no carrier on usb1, now usb0. Check the segment's cable and that the far "
                 "end is up.\n",
                 Listed("usb1")},
        LineCase{"down_renamed", SaveFailureCause::kDown, "usb0",
                 "Cause: the interface usb1, now usb0, is down. Bring it up, as root: ip link set "
                 "usb0 up\n",
                 Listed("usb1")},
        LineCase{"dropped_renamed", SaveFailureCause::kDropped, "usb0",
                 "Cause: frames were dropped on usb1, now usb0, and this one may be among them. A "
                 "second Save does no harm: it sends all nine settings.\n",
                 Listed("usb1")},
        LineCase{"listed_under_the_same_name", SaveFailureCause::kNoCarrier, "usb0",
                 "Cause: no carrier on usb0. Check the segment's cable and that the far end is "
                 "up.\n",
                 Listed("usb0")},
        // A name a shell would read otherwise goes into the command quoted.
        LineCase{"down_name_for_a_shell", SaveFailureCause::kDown, "usb$(x);'",
                 "Cause: the interface usb$(x);' is down. Bring it up, as root: ip link set "
                 "'usb$(x);'\"'\"'' up\n"},
        // The name is the system's: a control character in it is shown,
        // never obeyed; and a name shown escaped cannot be typed as shown,
        // so the command is left out.
        LineCase{"down_name_with_escape", SaveFailureCause::kDown, "\x1b[2Jusb0",
                 "Cause: the interface \\x1b[2Jusb0 is down. Bring it up, as root, with ip link "
                 "(its name holds characters shown escaped here).\n"},
        LineCase{"no_carrier_name_with_line_break", SaveFailureCause::kNoCarrier,
                 "usb0\nSettings Saved !!!",
                 "Cause: no carrier on usb0\\x0aSettings Saved !!!. Check the segment's cable and "
                 "that the far end is up.\n"}),
    [](const testing::TestParamInfo<LineCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct WordCase {
  const char* label;
  std::string name;
  const char* word;  // null: not to be typed
};

class ShellWordTest : public testing::TestWithParam<WordCase> {};

TEST_P(ShellWordTest, GivesTheNameAsAShellTakesIt) {
  std::string word = "untouched";
  EXPECT_EQ(ShellWordOf(GetParam().name, &word), GetParam().word != nullptr);
  EXPECT_EQ(word, GetParam().word != nullptr ? GetParam().word : "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShellWordTest,
    testing::Values(WordCase{"plain", "usb0", "usb0"},
                    WordCase{"with_dots_and_dashes", "enx02-00.5@x_y", "enx02-00.5@x_y"},
                    WordCase{"with_a_dollar", "a$b", "'a$b'"},
                    WordCase{"with_a_quote", "it's", "'it'\"'\"'s'"},
                    WordCase{"with_a_star", "usb*", "'usb*'"},
                    WordCase{"utf8_letters", "r\xc3\xa9seau", "'r\xc3\xa9seau'"},
                    WordCase{"with_escape", "\x1busb0", nullptr},
                    WordCase{"with_a_backslash", "usb\\0", nullptr},
                    WordCase{"not_utf8", "usb\xff", nullptr},
                    WordCase{"with_a_bidi_control", "usb\xe2\x80\xae", nullptr},
                    WordCase{"empty", "", nullptr}),
    [](const testing::TestParamInfo<WordCase>& param_info) {
      return std::string(param_info.param.label);
    });

SaveAttempt Attempt(SaveStep step, bool up_before = true, bool up_after = true) {
  SaveAttempt attempt;
  attempt.step = step;
  attempt.before_read = true;
  attempt.before.up = up_before;
  attempt.after_read = true;
  attempt.after.up = up_after;
  return attempt;
}

struct AttemptCase {
  const char* label;
  SaveAttempt attempt;
  SaveFailureCause cause;
};

class CauseOfAttemptTest : public testing::TestWithParam<AttemptCase> {};

// The cause follows from Save's own readings, each step to the one line
// that is true of it.
TEST_P(CauseOfAttemptTest, TellsTheCauseSaveSaw) {
  EXPECT_EQ(CauseOfAttempt(GetParam().attempt), GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CauseOfAttemptTest,
    testing::Values(
        AttemptCase{"no_carrier", Attempt(SaveStep::kNoCarrier), SaveFailureCause::kNoCarrier},
        AttemptCase{"down", Attempt(SaveStep::kNoCarrier, false), SaveFailureCause::kDown},
        AttemptCase{"carrier_lost", Attempt(SaveStep::kCarrierLost), SaveFailureCause::kNoCarrier},
        AttemptCase{"set_down_while_held", Attempt(SaveStep::kCarrierLost, true, false),
                    SaveFailureCause::kDown},
        AttemptCase{"gone_before", Attempt(SaveStep::kGoneBefore), SaveFailureCause::kNotPluggedIn},
        AttemptCase{"gone_while_held", Attempt(SaveStep::kGoneAfter),
                    SaveFailureCause::kNotPluggedIn},
        AttemptCase{"unreadable_before", Attempt(SaveStep::kUnreadableBefore),
                    SaveFailureCause::kNoAnswerBefore},
        AttemptCase{"unreadable_after", Attempt(SaveStep::kUnreadableAfter),
                    SaveFailureCause::kNoAnswerAfter},
        AttemptCase{"send_refused", Attempt(SaveStep::kSendRefused),
                    SaveFailureCause::kSendRefused},
        AttemptCase{"dropped", Attempt(SaveStep::kDropped), SaveFailureCause::kDropped},
        AttemptCase{"queue_replaced", Attempt(SaveStep::kQueueReplaced),
                    SaveFailureCause::kQueueReplaced},
        AttemptCase{"held", Attempt(SaveStep::kHeldInQueue), SaveFailureCause::kHeldInQueue},
        AttemptCase{"not_taken", Attempt(SaveStep::kNotTaken), SaveFailureCause::kNotTaken}),
    [](const testing::TestParamInfo<AttemptCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
