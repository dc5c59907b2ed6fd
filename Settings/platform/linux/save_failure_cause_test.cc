// The cause of a failed Save: every fact the system can give, and the line
// the operator reads for it.
#include "platform/linux/save_failure_cause.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "console.h"
#include "program_name.h"
#include "testing/case_label.h"
#include "testing/linux/fake_parts.h"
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

CauseDetails Waited(uint32_t milliseconds) {
  CauseDetails details;
  details.waited_milliseconds = milliseconds;
  return details;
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
        LineCase{"left_without_device", SaveFailureCause::kLeftWithoutDevice, "",
                 "Cause: the adapter's link is gone, and no USB device stood behind it (a "
                 "virtual link, such as a veth), so it is not found again: run the tool again.\n"},
        LineCase{"no_permanent_address", SaveFailureCause::kNoPermanentAddress, "",
                 "Cause: the adapter's link is gone, and its USB device has no permanent "
                 "hardware address, so it cannot be told from another device: run the tool "
                 "again.\n"},
        LineCase{"announcements_lost", SaveFailureCause::kAnnouncementsLost, "",
                 "Cause: the system's announcements of links that left were lost, so the "
                 "adapter's link cannot be told from another: run the tool again.\n"},
        LineCase{"several_with_address", SaveFailureCause::kSeveralWithAddress, "",
                 "Cause: the adapter's link is gone, and more than one device now carries its "
                 "permanent hardware address: unplug the one that is not the adapter.\n"},
        LineCase{"different_device", SaveFailureCause::kDifferentDevice, "",
                 "Cause: the adapter is not plugged in, and a different device carries its "
                 "hardware address. Unplug that device and plug the adapter back in.\n"},
        LineCase{"links_unreadable", SaveFailureCause::kLinksUnreadable, "",
                 "Cause: the adapter's link is gone, and the system's list of links could not be "
                 "read to look for it. Save again.\n"},
        LineCase{"back_again", SaveFailureCause::kBackAgain, "usb1",
                 "Cause: the adapter's link went during the Save, and the adapter is back, now "
                 "usb1. Save again.\n"},
        LineCase{"renamed_meanwhile", SaveFailureCause::kRenamedMeanwhile, "usb1",
                 "Cause: the adapter's interface was renamed while Save opened it, now usb1. "
                 "Save again.\n"},
        LineCase{"open_refused_no_reason", SaveFailureCause::kOpenRefusedNoReason, "usb0",
                 "Cause: the system refused to open the adapter, and gave no reason.\n"},
        LineCase{"too_many_files", SaveFailureCause::kTooManyFiles, "usb0",
                 "Cause: too many files are open. Raise the limit of open files (ulimit -n), "
                 "or close other programs, and start the tool again.\n"},
        LineCase{"out_of_memory", SaveFailureCause::kOutOfMemory, "usb0",
                 "Cause: out of memory. Raise the memory limit (ulimit -v), or close other "
                 "programs, and start the tool again.\n"},
        LineCase{"back_again_name_with_escape", SaveFailureCause::kBackAgain, "\x1b[2Jusb1",
                 "Cause: the adapter's link went during the Save, and the adapter is back, now "
                 "\\x1b[2Jusb1. Save again.\n"},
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
        LineCase{"taken_away", SaveFailureCause::kTakenAway, "usb0",
                 "Cause: the frame was taken away in this host before it reached the driver of "
                 "usb0: a packet filter dropped or redirected it, or a queue threw it away (a "
                 "queue removed or replaced takes its frames with it). A second Save does no "
                 "harm: it sends all nine settings.\n"},
        // The wait as it was, to the nearest second.
        LineCase{"held_in_the_host", SaveFailureCause::kHeldInQueue, "usb0",
                 "Cause: the frame is still held in this host after 2 seconds, in a queue or a "
                 "packet filter of usb0: it has not reached the adapter's driver, and it may "
                 "still go out. A second Save does no harm: it sends all nine settings.\n",
                 Waited(2499)},
        LineCase{"held_a_moment_longer", SaveFailureCause::kHeldInQueue, "usb0",
                 "Cause: the frame is still held in this host after 3 seconds, in a queue or a "
                 "packet filter of usb0: it has not reached the adapter's driver, and it may "
                 "still go out. A second Save does no harm: it sends all nine settings.\n",
                 Waited(2500)},
        LineCase{"not_taken", SaveFailureCause::kNotTaken, "usb0",
                 "Cause: usb0 was handed the frame, but the adapter has not taken it in 2 seconds "
                 "(its far end may not be taking frames); it may still go out. A second Save does "
                 "no harm: it sends all nine settings.\n",
                 Waited(1999)},
        LineCase{"held_or_taken_away", SaveFailureCause::kHeldOrTakenAway, "usb0",
                 "Cause: the frame has not reached the driver of usb0 in 2 seconds: a queue of "
                 "this host may still hold it, or a packet filter or a queue took it away; the "
                 "system does not tell which. A second Save does no harm: it sends all nine "
                 "settings.\n",
                 Waited(2000)},
        LineCase{
            "taking_untold", SaveFailureCause::kTakingUntold, "usb0",
            "Cause: the driver of usb0 took the frame, but its count of frames sent cannot "
            "be set against its queue's (a queue set up after the link had sent frames, or none), so "
            "it is not known whether the adapter took it. A second Save does no harm: it "
            "sends all nine settings.\n"},
        LineCase{"not_followed", SaveFailureCause::kNotFollowed, "usb0",
                 "Cause: the system gave no word on the frame sent on usb0, so it is not known "
                 "whether it went out. A second Save does no harm: it sends all nine settings.\n"},
        LineCase{"moved_away", SaveFailureCause::kMovedAway, "",
                 "Cause: the adapter's link was moved to another network namespace, out of this "
                 "tool's reach: run the tool in that namespace.\n"},
        // A name the system does not tell now is said so, never left out.
        LineCase{"back_again_name_unread", SaveFailureCause::kBackAgain, "",
                 "Cause: the adapter's link went during the Save, and the adapter is back, now "
                 "(a name the system does not tell now). Save again.\n"},
        LineCase{"no_carrier_name_unread", SaveFailureCause::kNoCarrier, "",
                 "Cause: no carrier on (a name the system does not tell now). Check the "
                 "segment's cable and that the far end is up.\n"},
        LineCase{"no_answer_before", SaveFailureCause::kNoAnswerBefore, "usb0",
                 "Cause: the system did not answer Save's questions about usb0, so nothing was "
                 "sent. Save again in a moment.\n"},
        LineCase{"no_answer_after", SaveFailureCause::kNoAnswerAfter, "usb0",
                 "Cause: the system did not answer Save's questions about usb0 after the send, so "
                 "it is not known whether the frame went out. A second Save does no harm: it "
                 "sends all nine settings.\n"},
        // The kernel's refusal of the send, in the operator's words.
        LineCase{"refused_no_room", SaveFailureCause::kSendRefused, "usb0",
                 "Cause: the system refused the frame: the queue of usb0 had no room for it, or "
                 "a packet filter of this host dropped it (nft list ruleset, tc qdisc show and tc "
                 "filter show tell which).\n",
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

struct GoneCase {
  const char* label;
  AdapterMiss miss;
  bool found_again;
  SaveFailureCause cause;
};

class GoneCauseTest : public testing::TestWithParam<GoneCase> {};

TEST_P(GoneCauseTest, SaysWhyTheAdapterIsNotFoundAgain) {
  EXPECT_EQ(ClassifyGone(GetParam().miss, GetParam().found_again), GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, GoneCauseTest,
    testing::Values(GoneCase{"not_plugged_in", AdapterMiss::kNotPluggedIn, false,
                             SaveFailureCause::kNotPluggedIn},
                    GoneCase{"a_veth", AdapterMiss::kLeftWithoutDevice, false,
                             SaveFailureCause::kLeftWithoutDevice},
                    GoneCase{"no_permanent_address", AdapterMiss::kNoPermanentAddress, false,
                             SaveFailureCause::kNoPermanentAddress},
                    GoneCase{"announcements_lost", AdapterMiss::kAnnouncementsLost, false,
                             SaveFailureCause::kAnnouncementsLost},
                    GoneCase{"several", AdapterMiss::kSeveralWithAddress, false,
                             SaveFailureCause::kSeveralWithAddress},
                    GoneCase{"different_device", AdapterMiss::kDifferentDevice, false,
                             SaveFailureCause::kDifferentDevice},
                    GoneCase{"links_unreadable", AdapterMiss::kLinksUnreadable, false,
                             SaveFailureCause::kLinksUnreadable},
                    GoneCase{"back", AdapterMiss::kNone, true, SaveFailureCause::kBackAgain},
                    // Nothing known of why: said so, never "not plugged in".
                    GoneCase{"no_search", AdapterMiss::kNone, false,
                             SaveFailureCause::kOpenRefusedNoReason},
                    GoneCase{"never_listed", AdapterMiss::kNotListed, false,
                             SaveFailureCause::kOpenRefusedNoReason}),
    [](const testing::TestParamInfo<GoneCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct OpenCase {
  const char* label;
  OpenFailureFacts facts;
  SaveFailureCause cause;
};

OpenFailureFacts Open(OpenStep step, int status, AdapterMiss miss = AdapterMiss::kNone,
                      bool found_again = false) {
  OpenFailureFacts facts;
  facts.step = step;
  facts.status = status;
  facts.miss = miss;
  facts.found_again = found_again;
  return facts;
}

OpenFailureFacts ShortOf(OpenStep step, int error) {
  OpenFailureFacts facts = Open(step, -1);
  facts.error = error;
  return facts;
}

class OpenFailureCauseTest : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenFailureCauseTest, NamesWhatTheOpenMet) {
  EXPECT_EQ(ClassifyOpenFailure(GetParam().facts), GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Opens, OpenFailureCauseTest,
    testing::Values(
        OpenCase{"adapter_not_found",
                 Open(OpenStep::kAdapterNotFound, -1, AdapterMiss::kNotPluggedIn),
                 SaveFailureCause::kNotPluggedIn},
        OpenCase{"veth_deleted",
                 Open(OpenStep::kAdapterNotFound, -1, AdapterMiss::kLeftWithoutDevice),
                 SaveFailureCause::kLeftWithoutDevice},
        // The search's word is the open's: one made since cannot make it back.
        OpenCase{"not_found_is_never_back",
                 Open(OpenStep::kAdapterNotFound, -1, AdapterMiss::kDifferentDevice, true),
                 SaveFailureCause::kDifferentDevice},
        OpenCase{"left_while_opened_and_back",
                 Open(OpenStep::kLinkLeft, -1, AdapterMiss::kNone, true),
                 SaveFailureCause::kBackAgain},
        OpenCase{"left_while_opened_not_back",
                 Open(OpenStep::kLinkLeft, -1, AdapterMiss::kNotPluggedIn),
                 SaveFailureCause::kNotPluggedIn},
        OpenCase{"renamed", Open(OpenStep::kRenamed, -1), SaveFailureCause::kRenamedMeanwhile},
        OpenCase{"permission_denied", Open(OpenStep::kRefused, kPcapPermissionDenied),
                 SaveFailureCause::kNoRight},
        OpenCase{"interface_not_up", Open(OpenStep::kRefused, kPcapInterfaceNotUp),
                 SaveFailureCause::kDown},
        OpenCase{"libpcap_error", Open(OpenStep::kRefused, kPcapError),
                 SaveFailureCause::kOpenRefusedNoReason},
        OpenCase{"setting_refused", Open(OpenStep::kRefused, -4),
                 SaveFailureCause::kOpenRefusedNoReason},
        OpenCase{"no_such_index", Open(OpenStep::kNoSuchIndex, -1),
                 SaveFailureCause::kOpenRefusedNoReason},
        OpenCase{"nothing_recorded", Open(OpenStep::kOpened, 0),
                 SaveFailureCause::kOpenRefusedNoReason},
        // A step that could not open a file for want of descriptors says
        // nothing of the link, whichever step it was: the shortage is told.
        OpenCase{"no_file_left_for_the_name", ShortOf(OpenStep::kLinkLeft, EMFILE),
                 SaveFailureCause::kTooManyFiles},
        OpenCase{"no_file_left_in_the_system", ShortOf(OpenStep::kRefused, ENFILE),
                 SaveFailureCause::kTooManyFiles},
        OpenCase{"no_memory_for_the_handle", ShortOf(OpenStep::kRefused, ENOMEM),
                 SaveFailureCause::kOutOfMemory},
        OpenCase{"other_error_is_no_shortage", ShortOf(OpenStep::kRefused, ENOENT),
                 SaveFailureCause::kOpenRefusedNoReason}),
    [](const testing::TestParamInfo<OpenCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct NoRightLineCase {
  const char* label;
  NoRightReason reason;
  const char* line;
};

class NoRightLineTest : public testing::TestWithParam<NoRightLineCase> {};

TEST_P(NoRightLineTest, SaysWhatKeepsTheRightAndWhatToDo) {
  ScriptedConsole screen("");
  CauseDetails details;
  details.no_right = GetParam().reason;
  WriteSaveFailureCause(SaveFailureCause::kNoRight, "usb0", screen.console, details);
  EXPECT_EQ(screen.screen(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, NoRightLineTest,
    testing::Values(
        NoRightLineCase{"refused_anyway", NoRightReason::kRefusedAnyway,
                        "Cause: raw frames were refused although this program has the right to "
                        "send them (CAP_NET_RAW), and the system gave no reason; a security "
                        "module such as AppArmor or SELinux may refuse them.\n"},
        NoRightLineCase{"root_without_capability", NoRightReason::kRootWithoutCapability,
                        "Cause: no right to send raw frames: this root process was started "
                        "without the capability CAP_NET_RAW (setpriv, capsh or a container can "
                        "take it). Start it where root keeps CAP_NET_RAW.\n"},
        NoRightLineCase{"no_new_privileges", NoRightReason::kNoNewPrivileges,
                        "Cause: no right to send raw frames: the program runs with "
                        "no-new-privileges, which keeps its file's capability from being "
                        "granted. Start it without setpriv --no-new-privs (in a service, without "
                        "NoNewPrivileges=yes).\n"},
        NoRightLineCase{"outside_bounding_set", NoRightReason::kOutsideBoundingSet,
                        "Cause: no right to send raw frames: CAP_NET_RAW is not in this "
                        "process's capability bounding set (setpriv, capsh, a container or a "
                        "service's CapabilityBoundingSet= took it), so no program file can grant "
                        "it. Start it where the bounding set keeps CAP_NET_RAW.\n"},
        NoRightLineCase{"nosuid_mount", NoRightReason::kNosuidMount,
                        "Cause: no right to send raw frames: the program file lies on a file "
                        "system mounted nosuid, where its capability is not granted. Run it from "
                        "a file system mounted without nosuid.\n"},
        NoRightLineCase{"copy_without_capability", NoRightReason::kCopyWithoutCapability,
                        "Cause: no right to send raw frames: this program file, a copy or a "
                        "build, lacks the capability CAP_NET_RAW. Run "
                        "/usr/bin/oxapelorn-settings, which has it.\n"},
        NoRightLineCase{"group_not_in_this_login", NoRightReason::kGroupNotInThisLogin,
                        "Cause: no right to send raw frames: this program file, a copy or a "
                        "build, lacks the capability CAP_NET_RAW, and you joined the group "
                        "oxapelorn after this login began. Log in again, then run "
                        "/usr/bin/oxapelorn-settings.\n"},
        NoRightLineCase{"outside_group", NoRightReason::kOutsideGroup,
                        "Cause: no right to send raw frames. Run as root, or as a member of the "
                        "group oxapelorn (installed package).\n"},
        NoRightLineCase{"file_without_capability", NoRightReason::kFileWithoutCapability,
                        "Cause: no right to send raw frames: this program file lacks the "
                        "capability CAP_NET_RAW. Run it as root, or give the file the "
                        "capability, as root, with setcap cap_net_raw+ep.\n"}),
    [](const testing::TestParamInfo<NoRightLineCase>& param_info) {
      return std::string(param_info.param.label);
    });

// The lines name the program that runs, where the package puts it, and the
// group; the package's own script gives that program the capability and lets
// that group run it. Both programs of the package send the frame.
class PackagedProgramTest : public testing::TestWithParam<const char*> {
 protected:
  PackagedProgramTest() : named_before_(ProgramName()) { NameProgram(GetParam()); }
  ~PackagedProgramTest() override { NameProgram(named_before_); }

 private:
  const char* named_before_;
};

TEST_P(PackagedProgramTest, LinesNameTheRunningProgramAndItsGroup) {
  for (const NoRightReason reason :
       {NoRightReason::kCopyWithoutCapability, NoRightReason::kGroupNotInThisLogin}) {
    ScriptedConsole screen("");
    CauseDetails details;
    details.no_right = reason;
    WriteSaveFailureCause(SaveFailureCause::kNoRight, "", screen.console, details);
    const std::string line = screen.screen();
    const std::string packaged = std::string("/usr/bin/") + GetParam();
    const size_t at = line.find(packaged);
    ASSERT_NE(at, std::string::npos) << line;
    // The name whole, not the start of another's.
    EXPECT_TRUE(line[at + packaged.size()] == ',' || line[at + packaged.size()] == '.') << line;
    if (reason == NoRightReason::kGroupNotInThisLogin) {
      EXPECT_NE(screen.screen().find(std::string("group ") + kPackageGroup), std::string::npos);
    }
  }
}

TEST_P(PackagedProgramTest, PackageSetsUpTheProgramTheLinesName) {
  std::ifstream script(OXAPELORN_POSTINST);
  ASSERT_TRUE(script.good()) << OXAPELORN_POSTINST;
  const std::string text((std::istreambuf_iterator<char>(script)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(PackagedProgram(), std::string("/usr/bin/") + GetParam());
  EXPECT_NE(text.find("\n  configure_program " + PackagedProgram() + " "), std::string::npos);
  EXPECT_NE(text.find(std::string("\ngroup=") + kPackageGroup + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, PackagedProgramTest,
                         testing::Values("oxapelorn-settings", "oxapelorn-segment"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           std::string label = param_info.param;
                           for (char& c : label) {
                             if (c == '-') c = '_';
                           }
                           return label;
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
        AttemptCase{"unreadable_before", Attempt(SaveStep::kUnreadableBefore),
                    SaveFailureCause::kNoAnswerBefore},
        AttemptCase{"unreadable_after", Attempt(SaveStep::kUnreadableAfter),
                    SaveFailureCause::kNoAnswerAfter},
        AttemptCase{"send_refused", Attempt(SaveStep::kSendRefused),
                    SaveFailureCause::kSendRefused},
        AttemptCase{"dropped", Attempt(SaveStep::kDropped), SaveFailureCause::kDropped},
        AttemptCase{"taken_away", Attempt(SaveStep::kTakenAway), SaveFailureCause::kTakenAway},
        AttemptCase{"held_or_taken_away", Attempt(SaveStep::kHeldOrTakenAway),
                    SaveFailureCause::kHeldOrTakenAway},
        AttemptCase{"taking_untold", Attempt(SaveStep::kTakingUntold),
                    SaveFailureCause::kTakingUntold},
        AttemptCase{"not_followed", Attempt(SaveStep::kNotFollowed),
                    SaveFailureCause::kNotFollowed},
        AttemptCase{"held", Attempt(SaveStep::kHeldInQueue), SaveFailureCause::kHeldInQueue},
        AttemptCase{"not_taken", Attempt(SaveStep::kNotTaken), SaveFailureCause::kNotTaken}),
    [](const testing::TestParamInfo<AttemptCase>& param_info) {
      return std::string(param_info.param.label);
    });

// A Save that failed on the adapter usb0 (index 3), listed from a kernel,
// sysfs and libpcap in memory, and the process's rights as the case says.
class World {
 public:
  World() {
    LinkFacts adapter = UsbLink(3, "usb0");
    kernel.links = {adapter};
    kernel.names = {{3, "usb0"}};
    sysfs.devices["usb0"] = Adapter();
    library.Attend(&recorded);
    sysfs.devices["usb1"] = Adapter();
    pcap_if_t* list = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    EXPECT_EQ(library.ListDevices(kLocalCaptureSource, &list, errbuf), 0);
  }

  static LinkFacts UsbLink(uint32_t index, const char* name) {
    LinkFacts link;
    link.index = index;
    link.name = name;
    link.hardware_type = ARPHRD_ETHER;
    const uint8_t burnt_in[] = {0x02, 0x00, 0x00, 0x05, 0x00, 0xab};
    link.address.assign(burnt_in, sizeof burnt_in);
    link.permanent_address.assign(burnt_in, sizeof burnt_in);
    link.parent_reported = true;
    link.has_parent_device = true;
    link.parent_bus = "usb";
    link.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
    return link;
  }
  static DeviceBehind Adapter() {
    DeviceBehind device;
    device.usb.on_usb = true;
    device.usb.vendor_id = "0525";
    device.usb.product_id = "a4a2";
    device.usb.serial = "0123456789";
    device.rndis_driver = true;
    return device;
  }
  // The adapter back as usb1, index 15, after its link left.
  void PluggedBackAsUsb1() {
    kernel.departing = {3};
    kernel.links = {UsbLink(15, "usb1")};
    kernel.names = {{15, "usb1"}};
  }
  void Unplugged() {
    kernel.departing = {3};
    kernel.links.clear();
    kernel.names.clear();
  }
  void Open() {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    handle = library.Open("{3}", 30, 25, 1, errbuf);
  }

  FakeLibpcap libpcap;
  FakeKernel kernel;
  FakeSysfs sysfs;
  FakeSendRights rights;
  FakeSendSocket socket;
  LinuxCaptureLibrary library{&libpcap, &kernel, &sysfs, &socket};
  pcap_t* handle = nullptr;
  // What the entry points met, as the Save attends it.
  SaveAttempt recorded;
};

struct ExplainCase {
  const char* label;
  // What happened to the adapter, and what Save did, up to its failure.
  std::function<void(World*)> course;
  SaveStep step;
  const char* line;
};

class ExplainFailedSaveTest : public testing::TestWithParam<ExplainCase> {};

// The cause of each failure, told from what the open and the Save met and
// from the search the next Save makes, named as the interface is now.
TEST_P(ExplainFailedSaveTest, TellsWhatTheSaveMet) {
  World world;
  GetParam().course(&world);
  SaveAttempt attempt = Attempt(GetParam().step);
  attempt.before.name = "usb0";
  attempt.after.name = "usb0";
  attempt.open = world.recorded.open;
  attempt.send_error = world.recorded.send_error;
  ScriptedConsole screen("");
  ExplainFailedSave(world.library, world.rights, 3, attempt, screen.console);
  EXPECT_EQ(screen.screen(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Courses, ExplainFailedSaveTest,
    testing::Values(
        ExplainCase{"gone_while_held_and_back",
                    [](World* w) {
                      w->Open();
                      w->PluggedBackAsUsb1();
                    },
                    SaveStep::kGoneAfter,
                    "Cause: the adapter's link went during the Save, and the adapter is back, now "
                    "usb1. Save again.\n"},
        ExplainCase{"gone_before_the_send_not_back",
                    [](World* w) {
                      w->Open();
                      w->Unplugged();
                    },
                    SaveStep::kGoneBefore,
                    "Cause: the adapter is not plugged in. Plug it back in: it is found again at "
                    "the next Save.\n"},
        ExplainCase{"gone_another_device_with_its_address",
                    [](World* w) {
                      w->Open();
                      w->PluggedBackAsUsb1();
                      w->sysfs.devices["usb1"].usb.serial = "9876543210";
                    },
                    SaveStep::kGoneAfter,
                    "Cause: the adapter is not plugged in, and a different device carries its "
                    "hardware address. Unplug that device and plug the adapter back in.\n"},
        // Its departure not heard yet: the search answers the very link
        // Save used, and nothing is known.
        ExplainCase{"gone_unheard", [](World* w) { w->Open(); }, SaveStep::kGoneAfter,
                    "Cause: not known: the system told of no fault.\n"},
        ExplainCase{"not_found_at_the_open",
                    [](World* w) {
                      w->Unplugged();
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: the adapter is not plugged in. Plug it back in: it is found again at "
                    "the next Save.\n"},
        ExplainCase{"left_while_opened_and_back",
                    [](World* w) {
                      w->libpcap.during_activation = [w] { w->PluggedBackAsUsb1(); };
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: the adapter's link went during the Save, and the adapter is back, now "
                    "usb1. Save again.\n"},
        ExplainCase{"renamed_while_opened",
                    [](World* w) {
                      w->libpcap.during_activation = [w] { w->kernel.names[3] = "usb9"; };
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: the adapter's interface was renamed while Save opened it, now usb9. "
                    "Save again.\n"},
        ExplainCase{"refused_no_right",
                    [](World* w) {
                      w->libpcap.activate_result = kPcapPermissionDenied;
                      w->rights.reason = NoRightReason::kRootWithoutCapability;
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: no right to send raw frames: this root process was started without "
                    "the capability CAP_NET_RAW (setpriv, capsh or a container can take it). "
                    "Start it where root keeps CAP_NET_RAW.\n"},
        // libpcap gave no reason: the link and the rights now tell.
        ExplainCase{"refused_without_a_reason_link_down",
                    [](World* w) {
                      w->libpcap.activate_result = kPcapError;
                      w->kernel.links[0].flags = 0;
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: the interface usb0 is down. Bring it up, as root: ip link set usb0 "
                    "up\n"},
        ExplainCase{"refused_without_a_reason_raw_frames_refused",
                    [](World* w) {
                      w->libpcap.activate_result = kPcapError;
                      w->rights.raw_frames_refused = true;
                      w->rights.reason = NoRightReason::kNoNewPrivileges;
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: no right to send raw frames: the program runs with "
                    "no-new-privileges, which keeps its file's capability from being granted. "
                    "Start it without setpriv --no-new-privs (in a service, without "
                    "NoNewPrivileges=yes).\n"},
        ExplainCase{"refused_without_a_reason_none_found",
                    [](World* w) {
                      w->libpcap.activate_result = kPcapError;
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: the system refused to open the adapter, and gave no reason.\n"},
        // The kernel's refusal of the send, for the link as it is called now.
        ExplainCase{"send_refused_then_renamed",
                    [](World* w) {
                      w->Open();
                      w->libpcap.send_error = ENOBUFS;
                      const unsigned char frame[60] = {};
                      w->library.SendPacket(w->handle, frame, 60);
                      w->kernel.names[3] = "usb9";
                    },
                    SaveStep::kSendRefused,
                    "Cause: the system refused the frame: the queue of usb0, now usb9, had no "
                    "room for it, or a packet filter of this host dropped it (nft list ruleset, "
                    "tc qdisc show and tc filter show tell which).\n"},
        ExplainCase{"no_carrier", [](World* w) { w->Open(); }, SaveStep::kNoCarrier,
                    "Cause: no carrier on usb0. Check the segment's cable and that the far end "
                    "is up.\n"}),
    [](const testing::TestParamInfo<ExplainCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
