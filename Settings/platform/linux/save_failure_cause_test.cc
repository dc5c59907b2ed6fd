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

// One row of the table that checks WriteCause by itself, with no decision behind it. The row and
// the name get fields of their own because the test writes them over whatever the slots hold, so a
// line or a name set inside the slots has no effect. The expected line includes its closing line
// break.
struct LineCase {
  const char* label;
  CauseLine row;
  // An empty string here stands for a name the system does not tell. A row whose text has no place
  // for a name, such as kNotPluggedIn, also passes it empty, and its line then says nothing of a
  // name.
  const char* name;
  const char* line;
  // What fills the row's other slots.
  ToldCause slots = ToldCause{};
};

class CauseLineTest : public testing::TestWithParam<LineCase> {};

// Writes the row straight from a hand-filled ToldCause, so the wording can be checked for
// combinations without building a world that leads to them. The whole screen is compared, so an
// extra line, a missing line break or a stray space fails the case as surely as a wrong word.
TEST_P(CauseLineTest, WritesTheOperatorsLine) {
  ScriptedConsole screen("");
  // A copy, since the parameter is const and shared. The row and the name go in after the slots
  // are copied; the other way round, the copy would wipe them back to their defaults.
  ToldCause told = GetParam().slots;
  told.line = GetParam().row;
  told.name = GetParam().name;
  WriteCause(told, screen.console);
  EXPECT_EQ(screen.screen(), GetParam().line);
}

// Slots for the rows that tell how long Save waited. The table sets the rounding from both sides:
// 1999 reads as 2 seconds, 2499 still as 2, and 2500 already as 3, so a half second rounds up and
// a plain division by 1000 would fail two of the three.
ToldCause Waited(uint32_t milliseconds) {
  ToldCause told;
  told.waited_milliseconds = milliseconds;
  return told;
}

// Slots for an interface renamed since the listing. With usb1 listed and usb0 as the name now, the
// line says "usb1, now usb0"; with both equal, or with no listed name, it gives the name once. In
// the row for a link that is down, the command still takes the name of now, as the old one would
// no longer work.
ToldCause Listed(const char* name) {
  ToldCause told;
  told.listed_name = name;
  return told;
}

// Slots for a refused send. The row picks the sentence and the number does not: in these cases
// only kRefusedOtherwise shows the error, by its symbol (EMSGSIZE), while ENOBUFS, ENXIO and EPERM
// are passed along as the decision would leave them and do not show up in the text. Zero means
// that the kernel reported no error.
ToldCause RefusedWith(int error) {
  ToldCause told;
  told.send_error = error;
  return told;
}

// The expected texts hold the exact words, so a change of wording in a row has to be made here
// too. They also hold two different treatments of a name. Shown as text, an escape byte becomes
// the four characters \x1b and a line break \x0a. Put into a command, usb$(x);' is wrapped in
// single quotes, and its own quote is written by closing them, giving '"'"', and opening them
// again, which leaves an empty pair at the end.
INSTANTIATE_TEST_SUITE_P(
    Rows, CauseLineTest,
    testing::Values(
        LineCase{"not_plugged_in", CauseLine::kNotPluggedIn, "",
                 "Cause: the adapter is not plugged in. Plug it back in: it is found again at the "
                 "next Save.\n"},
        LineCase{"no_right", CauseLine::kOutsideGroup, "usb0",
                 "Cause: no right to send raw frames. Run as root, or as a member of the group "
                 "oxapelorn (installed package).\n"},
        LineCase{"left_without_device", CauseLine::kLeftWithoutDevice, "",
                 "Cause: the adapter's link is gone, and no USB device stood behind it (a "
                 "virtual link, such as a veth), so it is not found again: run the tool again.\n"},
        LineCase{"no_permanent_address", CauseLine::kNoPermanentAddress, "",
                 "Cause: the adapter's link is gone, and its USB device has no permanent "
                 "hardware address, so it cannot be told from another device: run the tool "
                 "again.\n"},
        LineCase{"announcements_lost", CauseLine::kAnnouncementsLost, "",
                 "Cause: the system's announcements of links that left were lost, so the "
                 "adapter's link cannot be told from another: run the tool again.\n"},
        LineCase{"several_with_address", CauseLine::kSeveralWithAddress, "",
                 "Cause: the adapter's link is gone, and more than one device now carries its "
                 "permanent hardware address: unplug the one that is not the adapter.\n"},
        LineCase{"different_device", CauseLine::kDifferentDevice, "",
                 "Cause: the adapter is not plugged in, and a different device carries its "
                 "hardware address. Unplug that device and plug the adapter back in.\n"},
        LineCase{"links_unreadable", CauseLine::kLinksUnreadable, "",
                 "Cause: the adapter's link is gone, and the system's list of links could not be "
                 "read to look for it. Save again.\n"},
        LineCase{"back_again", CauseLine::kBackAgain, "usb1",
                 "Cause: the adapter's link went during the Save, and the adapter is back, now "
                 "usb1. Save again.\n"},
        LineCase{"renamed_meanwhile", CauseLine::kRenamedMeanwhile, "usb1",
                 "Cause: the adapter's interface was renamed while Save opened it, now usb1. "
                 "Save again.\n"},
        LineCase{"open_refused_no_reason", CauseLine::kOpenRefusedNoReason, "usb0",
                 "Cause: the system refused to open the adapter, and gave no reason.\n"},
        LineCase{"too_many_files", CauseLine::kTooManyFiles, "usb0",
                 "Cause: too many files are open. Raise the limit of open files (ulimit -n), "
                 "or close other programs, and start the tool again.\n"},
        LineCase{"out_of_memory", CauseLine::kOutOfMemory, "usb0",
                 "Cause: out of memory. Raise the memory limit (ulimit -v), or close other "
                 "programs, and start the tool again.\n"},
        LineCase{"back_again_name_with_escape", CauseLine::kBackAgain, "\x1b[2Jusb1",
                 "Cause: the adapter's link went during the Save, and the adapter is back, now "
                 "\\x1b[2Jusb1. Save again.\n"},
        LineCase{"down", CauseLine::kDown, "usb0",
                 "Cause: the interface usb0 is down. Bring it up, as root: ip link set usb0 up\n"},
        LineCase{"no_carrier", CauseLine::kNoCarrier, "usb0",
                 "Cause: no carrier on usb0. Check the segment's cable and that the far end is "
                 "up.\n"},
        // Where no fact is known, the line says so.
        LineCase{"unknown", CauseLine::kUnknown, "usb0",
                 "Cause: not known: the system told of no fault.\n"},
        LineCase{"dropped", CauseLine::kDropped, "usb0",
                 "Cause: frames were dropped on usb0 and this one may be among them. A second "
                 "Save does no harm: it sends all nine settings.\n"},
        LineCase{"taken_away", CauseLine::kTakenAway, "usb0",
                 "Cause: the frame was taken away in this host before it reached the driver of "
                 "usb0: a packet filter dropped or redirected it, or a queue threw it away (a "
                 "queue removed or replaced takes its frames with it). A second Save does no "
                 "harm: it sends all nine settings.\n"},
        // The wait as it was, to the nearest second.
        LineCase{"held_in_the_host", CauseLine::kHeldInQueue, "usb0",
                 "Cause: the frame is still held in this host after 2 seconds, in a queue or a "
                 "packet filter of usb0: it has not reached the adapter's driver, and it may "
                 "still go out. A second Save does no harm: it sends all nine settings.\n",
                 Waited(2499)},
        LineCase{"held_a_moment_longer", CauseLine::kHeldInQueue, "usb0",
                 "Cause: the frame is still held in this host after 3 seconds, in a queue or a "
                 "packet filter of usb0: it has not reached the adapter's driver, and it may "
                 "still go out. A second Save does no harm: it sends all nine settings.\n",
                 Waited(2500)},
        LineCase{"not_taken", CauseLine::kNotTaken, "usb0",
                 "Cause: usb0 was handed the frame, but the adapter has not taken it in 2 seconds "
                 "(its far end may not be taking frames); it may still go out. A second Save does "
                 "no harm: it sends all nine settings.\n",
                 Waited(1999)},
        LineCase{"held_or_taken_away", CauseLine::kHeldOrTakenAway, "usb0",
                 "Cause: the frame has not reached the driver of usb0 in 2 seconds: a queue of "
                 "this host may still hold it, or a packet filter or a queue took it away; the "
                 "system does not tell which. A second Save does no harm: it sends all nine "
                 "settings.\n",
                 Waited(2000)},
        LineCase{
            "taking_untold", CauseLine::kTakingUntold, "usb0",
            "Cause: the driver of usb0 took the frame, but its count of frames sent cannot "
            "be set against its queue's (a queue set up after the link had sent frames, or none), so "
            "it is not known whether the adapter took it. A second Save does no harm: it "
            "sends all nine settings.\n"},
        LineCase{"not_followed", CauseLine::kNotFollowed, "usb0",
                 "Cause: the system gave no word on the frame sent on usb0, so it is not known "
                 "whether it went out. A second Save does no harm: it sends all nine settings.\n"},
        LineCase{"moved_away", CauseLine::kMovedAway, "",
                 "Cause: the adapter's link was moved to another network namespace, out of this "
                 "tool's reach: run the tool in that namespace.\n"},
        // A name the system does not tell now is said so, never left out.
        LineCase{"back_again_name_unread", CauseLine::kBackAgain, "",
                 "Cause: the adapter's link went during the Save, and the adapter is back, now "
                 "(a name the system does not tell now). Save again.\n"},
        LineCase{"no_carrier_name_unread", CauseLine::kNoCarrier, "",
                 "Cause: no carrier on (a name the system does not tell now). Check the "
                 "segment's cable and that the far end is up.\n"},
        LineCase{"no_answer_before", CauseLine::kNoAnswerBefore, "usb0",
                 "Cause: the system did not answer Save's questions about usb0, so nothing was "
                 "sent. Save again in a moment.\n"},
        LineCase{"no_answer_after", CauseLine::kNoAnswerAfter, "usb0",
                 "Cause: the system did not answer Save's questions about usb0 after the send, so "
                 "it is not known whether the frame went out. A second Save does no harm: it "
                 "sends all nine settings.\n"},
        // The kernel's refusal of the send, in the operator's words.
        LineCase{"refused_no_room", CauseLine::kRefusedNoRoom, "usb0",
                 "Cause: the system refused the frame: the queue of usb0 had no room for it, or "
                 "a packet filter of this host dropped it (nft list ruleset, tc qdisc show and tc "
                 "filter show tell which).\n",
                 RefusedWith(ENOBUFS)},
        LineCase{"refused_gone", CauseLine::kRefusedGoneAway, "usb0",
                 "Cause: the system refused the frame: the interface usb0 went away as it was "
                 "sent.\n",
                 RefusedWith(ENXIO)},
        LineCase{"refused_by_a_rule", CauseLine::kRefusedForbidden, "usb0",
                 "Cause: the system refused the frame: a security rule of this host forbids "
                 "sending it on usb0.\n",
                 RefusedWith(EPERM)},
        LineCase{"refused_without_a_reason", CauseLine::kRefusedByTheLibrary, "usb0",
                 "Cause: the capture library refused to send the frame on usb0; the system "
                 "reported no error.\n",
                 RefusedWith(0)},
        LineCase{"refused_otherwise", CauseLine::kRefusedOtherwise, "usb0",
                 "Cause: the system refused to send the frame on usb0 (error EMSGSIZE).\n",
                 RefusedWith(EMSGSIZE)},
        // Renamed since the listing: the failure line shows the old name.
        LineCase{"no_carrier_renamed", CauseLine::kNoCarrier, "usb0",
                 "Cause: no carrier on usb1, now usb0. Check the segment's cable and that the far "
                 "end is up.\n",
                 Listed("usb1")},
        LineCase{"down_renamed", CauseLine::kDown, "usb0",
                 "Cause: the interface usb1, now usb0, is down. Bring it up, as root: ip link set "
                 "usb0 up\n",
                 Listed("usb1")},
        LineCase{"dropped_renamed", CauseLine::kDropped, "usb0",
                 "Cause: frames were dropped on usb1, now usb0, and this one may be among them. A "
                 "second Save does no harm: it sends all nine settings.\n",
                 Listed("usb1")},
        LineCase{"listed_under_the_same_name", CauseLine::kNoCarrier, "usb0",
                 "Cause: no carrier on usb0. Check the segment's cable and that the far end is "
                 "up.\n",
                 Listed("usb0")},
        // A name a shell would read otherwise goes into the command quoted.
        LineCase{"down_name_for_a_shell", CauseLine::kDown, "usb$(x);'",
                 "Cause: the interface usb$(x);' is down. Bring it up, as root: ip link set "
                 "'usb$(x);'\"'\"'' up\n"},
        // The name is the system's: a control character in it is shown,
        // never obeyed; and a name shown escaped cannot be typed as shown,
        // so the command is left out.
        LineCase{"down_name_with_escape", CauseLine::kDownNameShownEscaped, "\x1b[2Jusb0",
                 "Cause: the interface \\x1b[2Jusb0 is down. Bring it up, as root, with ip link "
                 "(its name holds characters shown escaped here).\n"},
        // A name the system does not tell now is said to be so, and the
        // command is shown with the word the operator fills in.
        LineCase{"down_name_untold", CauseLine::kDownNameUntold, "",
                 "Cause: the interface (a name the system does not tell now) is down. Bring it "
                 "up, as root, with ip link set NAME up, NAME as ip link shows it.\n"},
        LineCase{"no_carrier_name_with_line_break", CauseLine::kNoCarrier,
                 "usb0\nSettings Saved !!!",
                 "Cause: no carrier on usb0\\x0aSettings Saved !!!. Check the segment's cable and "
                 "that the far end is up.\n"}),
    [](const testing::TestParamInfo<LineCase>& param_info) {
      // The label becomes part of the test's name. GoogleTest accepts only letters, digits and
      // underscores there and wants each name once per suite, so a new row needs a label of its
      // own without dashes or spaces. The other tables with labels depend on the same rule.
      return std::string(param_info.param.label);
    });

// The lines name the program that runs, where the package puts it, and the
// group; the package's own script gives that program the capability and lets
// that group run it. Both programs of the package send the frame.
class PackagedProgramTest : public testing::TestWithParam<const char*> {
 protected:
  // The name of the running program is state shared by the whole test process. The initializer
  // reads the old name before the body sets the new one; read in the body after NameProgram, it
  // would save the new name, and the destructor would restore nothing.
  PackagedProgramTest() : named_before_(ProgramName()) { NameProgram(GetParam()); }
  // Puts the earlier name back even when the test ended early at a failed ASSERT. Other tests here
  // count on it: the lines expected of NoRightLineTest name /usr/bin/oxapelorn-settings without
  // setting a program name, so a leftover oxapelorn-segment would fail them, depending on the
  // order in which the tests run.
  ~PackagedProgramTest() override { NameProgram(named_before_); }

 private:
  const char* named_before_;
};

// Runs once per packaged program and checks that the rows that send the operator to an installed
// program follow the name of the one running. A fixed name in the text would pass for one
// parameter and fail for the other.
TEST_P(PackagedProgramTest, LinesNameTheRunningProgramAndItsGroup) {
  // These two rows tell the operator to run the installed file, and each holds its path in a
  // different place: the first goes on with ", which has it", the second ends the sentence with a
  // full stop. That is why both characters are accepted after the path below.
  for (const CauseLine row : {CauseLine::kCopyWithoutCapability, CauseLine::kGroupNotInThisLogin}) {
    ScriptedConsole screen("");
    ToldCause told;
    told.line = row;
    WriteCause(told, screen.console);
    const std::string line = screen.screen();
    const std::string packaged = std::string("/usr/bin/") + GetParam();
    const size_t at = line.find(packaged);
    // Has to stop the test, not merely record a failure: npos plus the length of the path wraps
    // around to a small number, and the next check would then look at an unrelated character of
    // the line.
    ASSERT_NE(at, std::string::npos) << line;
    // The name whole, not the start of another's.
    EXPECT_TRUE(line[at + packaged.size()] == ',' || line[at + packaged.size()] == '.') << line;
    // The copy row does not mention the group, as its operator is already able to run the
    // installed program; the other row is about having joined that group, so the name has to be in
    // it.
    if (row == CauseLine::kGroupNotInThisLogin) {
      EXPECT_NE(screen.screen().find(std::string("group ") + kPackageGroup), std::string::npos);
    }
  }
}

// Ties the text of the lines to what the package does at installation. The lines promise that
// /usr/bin/ plus the program's name carries the capability and that the group may run it; if the
// script were changed to another path or group without the constants, the operator would be sent
// to a program that does not help.
TEST_P(PackagedProgramTest, PackageSetsUpTheProgramTheLinesName) {
  std::ifstream script(OXAPELORN_POSTINST);
  // Stops here with the path in the message when the script cannot be opened. Otherwise the text
  // would be empty and the searches below would fail as though the script had lost its lines.
  ASSERT_TRUE(script.good()) << OXAPELORN_POSTINST;
  // The extra parentheses around the first iterator are needed: without them C++ reads this
  // statement as the declaration of a function named text. The second iterator, made without a
  // stream, marks the end of input, so the whole file is read, line breaks included.
  const std::string text((std::istreambuf_iterator<char>(script)),
                         std::istreambuf_iterator<char>());
  // Compared with a path spelled out here, not with the script, so that PackagedProgram and the
  // script cannot both drift to the same wrong place unnoticed.
  EXPECT_EQ(PackagedProgram(), std::string("/usr/bin/") + GetParam());
  // The leading line break and two spaces pin the call to the start of a line, so a commented-out
  // call does not count. The space at the end closes the path, so a longer file name that starts
  // the same way does not match either. Indenting the script differently, or putting the path in
  // quotes, makes this search fail.
  EXPECT_NE(text.find("\n  configure_program " + PackagedProgram() + " "), std::string::npos);
  // Matches a complete line from its first column to its end. A quoted value, a trailing comment
  // or an indented assignment in the script would not be found, even where a shell would read the
  // same group from it.
  EXPECT_NE(text.find(std::string("\ngroup=") + kPackageGroup + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, PackagedProgramTest,
                         testing::Values("oxapelorn-settings", "oxapelorn-segment"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           // The programs' names serve as labels here but hold a dash, which
                           // GoogleTest does not take in a test's name. So oxapelorn-settings is
                           // listed as oxapelorn_settings; the parameter given to the test keeps
                           // its dash.
                           std::string label = param_info.param;
                           for (char& c : label) {
                             if (c == '-') c = '_';
                           }
                           return label;
                         });

// One name and the word a shell should get for it. Take care with new names that hold raw bytes: a
// hexadecimal escape in a C++ literal goes on for as long as hexadecimal digits follow, so \x1b
// before a letter from a to f would swallow that letter. The names here go on with other
// characters.
struct WordCase {
  const char* label;
  std::string name;
  const char* word;  // null: not to be typed
};

class ShellWordTest : public testing::TestWithParam<WordCase> {};

// Checks the result and the word together, since a caller that overlooks the result would
// otherwise put whatever is in the word into a command.
TEST_P(ShellWordTest, GivesTheNameAsAShellTakesIt) {
  // A value that no case expects as its word. When ShellWordOf returns false it has to leave the
  // caller's string alone, and finding this text unchanged shows that nothing was written, not
  // even a half-finished word or an empty one.
  std::string word = "untouched";
  EXPECT_EQ(ShellWordOf(GetParam().name, &word), GetParam().word != nullptr);
  EXPECT_EQ(word, GetParam().word != nullptr ? GetParam().word : "untouched");
}

// Three outcomes are covered. Letters, digits, dots, dashes, underscores and the at sign pass
// unchanged. A dollar, a star, a quote or letters beyond ASCII bring single quotes: it's becomes
// 'it', then "'", then 's', which a shell joins into one word. Names with an escape byte, a
// backslash, bytes that are not UTF-8 or a bidi control are turned down, as is the empty name,
// which gives the operator nothing to type.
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

// What Save tells after getting past the open, with both readings of the link present. The
// defaults describe a link that was up throughout, so a case names only what differs: kNoCarrier
// with up_before false leads to kDown, and kCarrierLost with up_after false does too, while the
// same steps with the defaults lead to kNoCarrier. The open's record and the send's error stay at
// their defaults for the caller to fill.
SaveAttempt Attempt(SaveStep step, bool up_before = true, bool up_after = true) {
  SaveAttempt attempt;
  attempt.step = step;
  // Set for every step, even for kUnreadableBefore and kUnreadableAfter. Those two cases still
  // expect the rows for a missing answer, which shows that the decision goes by the step there and
  // not by this flag.
  attempt.before_read = true;
  attempt.before.up = up_before;
  attempt.after_read = true;
  attempt.after.up = up_after;
  return attempt;
}

// A Save that failed on the adapter usb0 (index 3), listed from a kernel,
// sysfs and libpcap in memory, and the process's rights as the case says.
class World {
 public:
  // Sets up the state in which each case starts: one adapter, plugged in, carrying, and already
  // listed, with the library writing what it meets into recorded. List comes last because it takes
  // its picture from the links and devices present at that moment, and the later searches depend
  // on the adapter having been seen.
  World() {
    LinkFacts adapter = UsbLink(3, "usb0");
    kernel.links = {adapter};
    kernel.names = {{3, "usb0"}};
    sysfs.devices["usb0"] = Adapter();
    library.Attend(&recorded);
    // The device behind usb1 is in place from the start although no link of that name exists yet.
    // Plugging the adapter back in then needs changes to the kernel's links alone, and a case may
    // alter this device before or after it happens. It does not join the listing, which goes by
    // the links.
    sysfs.devices["usb1"] = Adapter();
    List();
  }

  // A carrying Ethernet link on a USB parent. Each link built here has the same hardware address,
  // whatever its index and name, so a second one looks to the search like the same adapter come
  // back; cases that need a stranger change the serial of the device behind it instead.
  static LinkFacts UsbLink(uint32_t index, const char* name) {
    LinkFacts link;
    link.index = index;
    link.name = name;
    link.hardware_type = ARPHRD_ETHER;
    // Used for the address in use and for the permanent one alike. They are separate fields
    // because a case may empty the permanent one at the listing and keep the other, which leads to
    // the row for a device that cannot be told from another.
    const uint8_t burnt_in[] = {0x02, 0x00, 0x00, 0x05, 0x00, 0xab};
    link.address.assign(burnt_in, sizeof burnt_in);
    link.permanent_address.assign(burnt_in, sizeof burnt_in);
    // Stays true in WithoutDevice, which clears the two fields after it. The veth cases therefore
    // describe a link whose lack of a device is reported, not one about which nothing was said.
    link.parent_reported = true;
    link.has_parent_device = true;
    link.parent_bus = "usb";
    link.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
    return link;
  }
  // The identity the search compares beyond the address. Two devices made here are equal, serial
  // included, so usb0 and usb1 pass for one adapter; changing the serial of one is enough to turn
  // "back again" into "a different device".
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
    // Index 3 is announced as gone, and the same device appears under a new index and a new name,
    // as the kernel does not give a returning link its old index. The announcement matters:
    // without it the search would go on answering the old link, as the case gone_unheard shows.
    kernel.departing = {3};
    kernel.links = {UsbLink(15, "usb1")};
    kernel.names = {{15, "usb1"}};
  }
  void Unplugged() {
    // Both parts are needed: the announcement that index 3 left, and lists that no longer hold it.
    // A link that moved to another namespace is missing from the lists in the same way, but is
    // announced through kernel.moving and leads to kMovedAway.
    kernel.departing = {3};
    kernel.links.clear();
    kernel.names.clear();
  }
  void Open() {
    // Opens the adapter by the index in braces, the same 3 that the tests pass to DecideCause as
    // the listed adapter. The result is not checked here, because many courses are meant to fail
    // at this point; how it went is read from recorded.open.
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    handle = library.Open("{3}", 30, 25, 1, errbuf);
  }
  // Listed again, the adapter's link as `change` makes it.
  void ListedAs(const std::function<void(LinkFacts*)>& change) {
    // Changes the first link in place, so it has to run while there is one: after Unplugged the
    // list is empty and there is no element to change. It lists again because the search judges a
    // vanished link by what the listing saw, and a change without a new listing would not reach
    // it.
    change(&kernel.links[0]);
    List();
  }
  // Listed again from the links there are now.
  void List() {
    // Each call gives the library a new picture in place of the last. The case gone_never_listed
    // uses that: listed again after the adapter was pulled out, the library knows nothing of index
    // 3, and the cause becomes kOpenRefusedNoReason and not kNotPluggedIn.
    pcap_if_t* list = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    EXPECT_EQ(library.ListDevices(kLocalCaptureSource, &list, errbuf), 0);
  }

  FakeLibpcap libpcap;
  FakeKernel kernel;
  FakeSysfs sysfs;
  // Not handed to the library but given to DecideCause by the tests, since the process's rights
  // are asked about when the cause is decided and not during the open.
  FakeSendRights rights;
  FakeSendSocket socket;
  // Takes the addresses of the fakes declared above it. Members are built in the order of
  // declaration, so the fakes are ready when the library receives them; a fake that the library
  // uses should be declared before this line.
  LinuxCaptureLibrary library{&libpcap, &kernel, &sysfs, &socket};
  pcap_t* handle = nullptr;
  // What the entry points met, as the Save attends it.
  SaveAttempt recorded;
};

// A course and what Save reported after it, with the row expected. Only the row is compared, so a
// wrong name or number in the slots passes here; the tests that go through ExplainFailedSave
// compare the finished text and catch those. The course is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct DecisionCase {
  const char* label;
  // What happened to the adapter, and what Save did, up to its failure;
  // null for nothing.
  void (*course)(World*);
  // What Save met; an open not set there is the one the course recorded.
  SaveAttempt attempt;
  CauseLine line;
};

class DecideCauseTest : public testing::TestWithParam<DecisionCase> {};

// One decision from what the Save met, the one fresh search for a link gone
// and the process's rights, each fact to the one row that is true of it.
TEST_P(DecideCauseTest, TellsTheRowThatHolds) {
  // A new world for each case, because a course changes the links, the devices and the library's
  // memory of them for good.
  World world;
  if (GetParam().course != nullptr) GetParam().course(&world);
  SaveAttempt attempt = GetParam().attempt;
  // The table is built before any world exists, so a case cannot hold the open that its own course
  // will record. It leaves kNotTried as a mark, and the record is put in here. Cases made by
  // OpenedAs with another step, even kOpened, keep the open they were given, which allows outcomes
  // that no course has to bring about.
  if (attempt.open.step == OpenStep::kNotTried) attempt.open = world.recorded.open;
  EXPECT_EQ(DecideCause(world.library, world.rights, 3, attempt).line, GetParam().line);
}

// The open's outcome as the capture library records it, for usb0.
SaveAttempt OpenedAs(OpenStep step, int status, int error = 0) {
  // For outcomes of the open that are simpler to state than to provoke. The status is libpcap's
  // result and the error the system's errno, kept apart because the error can outweigh the step:
  // kLinkLeft with EMFILE leads to kTooManyFiles, as a lookup that found no free descriptor says
  // nothing about the link. ENOENT is no such shortage and changes nothing.
  SaveAttempt attempt;
  attempt.step = SaveStep::kOpenRefused;
  attempt.open.step = step;
  attempt.open.status = status;
  attempt.open.error = error;
  attempt.open.index = 3;
  attempt.open.name = "usb0";
  return attempt;
}

// Keeps the link up in both readings, so the row has to come from the error. That shows with
// ENETDOWN: it leads to kDown although neither reading saw the interface down.
SaveAttempt SendRefusedWith(int error) {
  SaveAttempt attempt = Attempt(SaveStep::kSendRefused);
  attempt.send_error = error;
  return attempt;
}

// Its kNotTried is the mark that makes the test take the open recorded by the course. It is
// therefore meant for cases whose course opens the adapter; without an open there is nothing to
// put in its place.
const SaveAttempt kOpenRefused = OpenedAs(OpenStep::kNotTried, 0);
// All three flags are needed for a link that can carry frames. Without IFF_UP the cause is kDown,
// whatever the others say; with it but without IFF_RUNNING or IFF_LOWER_UP, it is kNoCarrier.
constexpr uint32_t kCarrying = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

// The course for cases in which the open went well and Save's own step decides. It is a named
// function so that the table can use it as a plain pointer.
void Opened(World* w) { w->Open(); }

// Refused by libpcap for no reason of its own, and then the link is
// `flags`.
void RefusedThen(World* w, uint32_t flags) {
  // Set before the open, while the flags change after it. The open thus meets a carrying link and
  // fails without a reason, and the flags can only be seen by the look taken when the cause is
  // decided. Courses that also pull the adapter out do so after this call, since it writes to the
  // first link.
  w->libpcap.activate_result = kPcapError;
  w->Open();
  w->kernel.links[0].flags = flags;
}

// Leaves the permanent address in place, so a case that uses it shows that the missing device
// alone leads to kLeftWithoutDevice and not the lack of an address.
void WithoutDevice(LinkFacts* link) {
  link->has_parent_device = false;
  link->parent_bus.clear();
}

// Where several facts hold at once, these cases fix which one is told, so a change in the order of
// checks in DecideCause shows up here. Many differ from a neighbour in one fact; when adding a
// case, keep that pattern, or a failure will not show which fact was misread.
INSTANTIATE_TEST_SUITE_P(
    Attempts, DecideCauseTest,
    testing::Values(
        // Save's own readings tell.
        DecisionCase{"no_carrier", Opened, Attempt(SaveStep::kNoCarrier), CauseLine::kNoCarrier},
        DecisionCase{"down", Opened, Attempt(SaveStep::kNoCarrier, false), CauseLine::kDown},
        DecisionCase{"carrier_lost", Opened, Attempt(SaveStep::kCarrierLost),
                     CauseLine::kNoCarrier},
        DecisionCase{"set_down_while_held", Opened, Attempt(SaveStep::kCarrierLost, true, false),
                     CauseLine::kDown},
        DecisionCase{"unreadable_before", Opened, Attempt(SaveStep::kUnreadableBefore),
                     CauseLine::kNoAnswerBefore},
        DecisionCase{"unreadable_after", Opened, Attempt(SaveStep::kUnreadableAfter),
                     CauseLine::kNoAnswerAfter},
        DecisionCase{"send_refused_without_a_reason", Opened, Attempt(SaveStep::kSendRefused),
                     CauseLine::kRefusedByTheLibrary},
        DecisionCase{"dropped", Opened, Attempt(SaveStep::kDropped), CauseLine::kDropped},
        DecisionCase{"taken_away", Opened, Attempt(SaveStep::kTakenAway), CauseLine::kTakenAway},
        DecisionCase{"held_or_taken_away", Opened, Attempt(SaveStep::kHeldOrTakenAway),
                     CauseLine::kHeldOrTakenAway},
        DecisionCase{"taking_untold", Opened, Attempt(SaveStep::kTakingUntold),
                     CauseLine::kTakingUntold},
        DecisionCase{"not_followed", Opened, Attempt(SaveStep::kNotFollowed),
                     CauseLine::kNotFollowed},
        DecisionCase{"held", Opened, Attempt(SaveStep::kHeldInQueue), CauseLine::kHeldInQueue},
        DecisionCase{"not_taken", Opened, Attempt(SaveStep::kNotTaken), CauseLine::kNotTaken},
        // The kernel's refusal of the send, in the operator's words.
        DecisionCase{"send_refused_no_room", Opened, SendRefusedWith(ENOBUFS),
                     CauseLine::kRefusedNoRoom},
        DecisionCase{"send_refused_down", Opened, SendRefusedWith(ENETDOWN), CauseLine::kDown},
        DecisionCase{"send_refused_gone", Opened, SendRefusedWith(ENXIO),
                     CauseLine::kRefusedGoneAway},
        DecisionCase{"send_refused_by_a_rule", Opened, SendRefusedWith(EPERM),
                     CauseLine::kRefusedForbidden},
        DecisionCase{"send_refused_otherwise", Opened, SendRefusedWith(EMSGSIZE),
                     CauseLine::kRefusedOtherwise},
        // A name shown escaped cannot be typed as shown: the line without
        // the command.
        DecisionCase{"down_name_with_escape",
                     [](World* w) {
                       // Renamed once the open is over; the same change during the activation
                       // would be recorded as a rename and lead to kRenamedMeanwhile. The link's
                       // own record still says usb0, so the expected row also shows that the name
                       // is asked for again when the cause is decided.
                       w->Open();
                       w->kernel.names[3] = "\x1b[2Jusb0";
                     },
                     Attempt(SaveStep::kNoCarrier, false), CauseLine::kDownNameShownEscaped},
        DecisionCase{"down_name_for_a_shell",
                     [](World* w) {
                       // Odd to a shell but shown on the screen as it is, so the operator can type
                       // it once it is quoted. The row with the command therefore stays, unlike
                       // for the name with an escape byte.
                       w->Open();
                       w->kernel.names[3] = "usb$(x);'";
                     },
                     Attempt(SaveStep::kNoCarrier, false), CauseLine::kDown},
        // libpcap gave no reason: the link and the rights now tell, a
        // missing adapter first, then rights, then the link's state.
        DecisionCase{"refused_then_gone",
                     [](World* w) {
                       RefusedThen(w, kCarrying);
                       w->Unplugged();
                     },
                     kOpenRefused, CauseLine::kNotPluggedIn},
        DecisionCase{"refused_then_gone_and_no_right",
                     [](World* w) {
                       RefusedThen(w, kCarrying);
                       w->Unplugged();
                       // Both facts hold here, a missing adapter and a refused right. The adapter
                       // is told first, as gaining the right would not help while there is nothing
                       // to open.
                       w->rights.raw_frames_refused = true;
                     },
                     kOpenRefused, CauseLine::kNotPluggedIn},
        DecisionCase{"refused_no_right",
                     [](World* w) {
                       RefusedThen(w, kCarrying);
                       w->rights.raw_frames_refused = true;
                     },
                     kOpenRefused, CauseLine::kOutsideGroup},
        DecisionCase{"refused_no_right_and_down",
                     [](World* w) {
                       // The link is down and the right is refused as well. The right wins:
                       // bringing the interface up would still leave the next Save refused.
                       RefusedThen(w, 0);
                       w->rights.raw_frames_refused = true;
                     },
                     kOpenRefused, CauseLine::kOutsideGroup},
        DecisionCase{"refused_no_right_link_unknown",
                     [](World* w) {
                       RefusedThen(w, kCarrying);
                       // The kernel answers no question about the link, which must not be taken
                       // for a link that is gone. With a right refused, the right is still told;
                       // in the later case with the same failure and no refused right, what
                       // remains is that no reason was given.
                       w->kernel.queries_fail = true;
                       w->rights.raw_frames_refused = true;
                     },
                     kOpenRefused, CauseLine::kOutsideGroup},
        DecisionCase{"refused_down", [](World* w) { RefusedThen(w, IFF_LOWER_UP | IFF_RUNNING); },
                     kOpenRefused, CauseLine::kDown},
        DecisionCase{"refused_down_without_carrier", [](World* w) { RefusedThen(w, 0); },
                     kOpenRefused, CauseLine::kDown},
        DecisionCase{"refused_up_without_carrier", [](World* w) { RefusedThen(w, IFF_UP); },
                     kOpenRefused, CauseLine::kNoCarrier},
        // IFF_RUNNING is the kernel's operational state.
        DecisionCase{"refused_carrier_but_not_running",
                     [](World* w) { RefusedThen(w, IFF_UP | IFF_LOWER_UP); }, kOpenRefused,
                     CauseLine::kNoCarrier},
        DecisionCase{"refused_running_without_lower_up",
                     [](World* w) { RefusedThen(w, IFF_UP | IFF_RUNNING); }, kOpenRefused,
                     CauseLine::kNoCarrier},
        DecisionCase{"refused_all_well", [](World* w) { RefusedThen(w, kCarrying); }, kOpenRefused,
                     CauseLine::kOpenRefusedNoReason},
        DecisionCase{"refused_link_could_not_be_asked",
                     [](World* w) {
                       RefusedThen(w, kCarrying);
                       w->kernel.queries_fail = true;
                     },
                     kOpenRefused, CauseLine::kOpenRefusedNoReason},
        // A link gone: the fresh search says why the adapter is not found
        // again.
        DecisionCase{"gone_not_plugged_in",
                     [](World* w) {
                       w->Open();
                       w->Unplugged();
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kNotPluggedIn},
        DecisionCase{"gone_a_veth",
                     [](World* w) {
                       // The link has to lose its device before the open and the departure, while
                       // it is there to be listed. After Unplugged there would be no link left to
                       // change.
                       w->ListedAs(WithoutDevice);
                       w->Open();
                       w->Unplugged();
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kLeftWithoutDevice},
        DecisionCase{"gone_moved_away",
                     [](World* w) {
                       w->Open();
                       // The same empty lists as after Unplugged, but announced as a move. The way
                       // the departure was announced is the one thing that separates this case
                       // from an adapter that was pulled out.
                       w->kernel.moving = {3};
                       w->kernel.links.clear();
                       w->kernel.names.clear();
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kMovedAway},
        DecisionCase{"gone_no_permanent_address",
                     [](World* w) {
                       // The address is missing from the listing of the old link, not from the one
                       // that comes back. The returning usb1 carries a full address and the same
                       // serial, yet there is nothing to compare it with, so it is not taken for
                       // the adapter.
                       w->ListedAs([](LinkFacts* l) { l->permanent_address = {}; });
                       w->Open();
                       w->PluggedBackAsUsb1();
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kNoPermanentAddress},
        DecisionCase{"gone_announcements_lost",
                     [](World* w) {
                       w->ListedAs([](LinkFacts* l) { l->permanent_address = {}; });
                       w->Open();
                       // No departure is announced and index 3 is still there, but announcements
                       // were missed and the device behind usb0 has another serial. Whether this
                       // is still the listed link cannot be settled, and without a permanent
                       // address there is no other way to find the adapter.
                       w->kernel.missed = true;
                       w->sysfs.devices["usb0"].usb.serial = "other";
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kAnnouncementsLost},
        DecisionCase{"gone_several",
                     [](World* w) {
                       w->Open();
                       w->PluggedBackAsUsb1();
                       // A second link with the same address and, two lines on, a device with the
                       // same serial. The search has no fact left by which to prefer index 15 or
                       // 16, so neither is picked.
                       w->kernel.links.push_back(World::UsbLink(16, "usb2"));
                       w->kernel.names[16] = "usb2";
                       w->sysfs.devices["usb2"] = World::Adapter();
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kSeveralWithAddress},
        DecisionCase{"gone_different_device",
                     [](World* w) {
                       w->Open();
                       w->PluggedBackAsUsb1();
                       // The address matches and the serial does not, so the address alone does
                       // not make usb1 the adapter.
                       w->sysfs.devices["usb1"].usb.serial = "9876543210";
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kDifferentDevice},
        DecisionCase{"gone_links_unreadable",
                     [](World* w) {
                       w->Open();
                       w->Unplugged();
                       // The departure is known, but the list of links cannot be read. This has to
                       // stay apart from a list that was read and did not hold the adapter, or the
                       // operator would be told to plug in something that may be plugged in
                       // already.
                       w->kernel.dump_fails = true;
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kLinksUnreadable},
        DecisionCase{"gone_and_back",
                     [](World* w) {
                       w->Open();
                       w->PluggedBackAsUsb1();
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kBackAgain},
        // Nothing known of why: said so, never "not plugged in".
        DecisionCase{"gone_never_listed",
                     [](World* w) {
                       w->Open();
                       w->Unplugged();
                       // Comes after the adapter is gone, so this listing no longer holds it.
                       // Swapped with the line before, the case would end in kNotPluggedIn.
                       w->List();
                     },
                     Attempt(SaveStep::kGoneAfter), CauseLine::kOpenRefusedNoReason},
        DecisionCase{"not_found_without_a_search", nullptr,
                     OpenedAs(OpenStep::kAdapterNotFound, -1), CauseLine::kOpenRefusedNoReason},
        // What the open met.
        DecisionCase{"adapter_not_found",
                     [](World* w) {
                       // Pulled out before the open, so it is the open's own search that fails to
                       // find the adapter, and its finding is what the decision tells.
                       w->Unplugged();
                       w->Open();
                     },
                     kOpenRefused, CauseLine::kNotPluggedIn},
        DecisionCase{"veth_deleted",
                     [](World* w) {
                       w->ListedAs(WithoutDevice);
                       w->Unplugged();
                       w->Open();
                     },
                     kOpenRefused, CauseLine::kLeftWithoutDevice},
        // The search's word is the open's: one made since cannot make it back.
        DecisionCase{"not_found_is_never_back",
                     [](World* w) {
                       w->PluggedBackAsUsb1();
                       w->sysfs.devices["usb1"].usb.serial = "9876543210";
                       w->Open();
                       // Made right again after the open had already searched. A new search at
                       // this point would find the adapter, but "back again" would not explain an
                       // open that failed on a different device, so the recorded finding has to
                       // stand.
                       w->sysfs.devices["usb1"].usb.serial = "0123456789";
                     },
                     kOpenRefused, CauseLine::kDifferentDevice},
        DecisionCase{"left_while_opened_and_back",
                     [](World* w) {
                       // Runs inside the activation, after the open has settled on index 3. The
                       // link is thus found first and lost afterwards, which the library records
                       // as a link that left, and the decision then makes a fresh search. The
                       // inner lambda may hold on to w, because the world lives until the end of
                       // the test.
                       w->libpcap.during_activation = [w] { w->PluggedBackAsUsb1(); };
                       w->Open();
                     },
                     kOpenRefused, CauseLine::kBackAgain},
        DecisionCase{"left_while_opened_not_back",
                     [](World* w) {
                       w->libpcap.during_activation = [w] { w->Unplugged(); };
                       w->Open();
                     },
                     kOpenRefused, CauseLine::kNotPluggedIn},
        DecisionCase{"renamed", nullptr, OpenedAs(OpenStep::kRenamed, -1),
                     CauseLine::kRenamedMeanwhile},
        DecisionCase{"permission_denied", nullptr,
                     OpenedAs(OpenStep::kRefused, kPcapPermissionDenied), CauseLine::kOutsideGroup},
        DecisionCase{"interface_not_up", nullptr, OpenedAs(OpenStep::kRefused, kPcapInterfaceNotUp),
                     CauseLine::kDown},
        DecisionCase{"libpcap_error", nullptr, OpenedAs(OpenStep::kRefused, kPcapError),
                     CauseLine::kOpenRefusedNoReason},
        DecisionCase{"setting_refused", nullptr, OpenedAs(OpenStep::kRefused, -4),
                     CauseLine::kOpenRefusedNoReason},
        DecisionCase{"no_such_index", nullptr, OpenedAs(OpenStep::kNoSuchIndex, -1),
                     CauseLine::kOpenRefusedNoReason},
        DecisionCase{"nothing_recorded", nullptr, OpenedAs(OpenStep::kOpened, 0),
                     CauseLine::kOpenRefusedNoReason},
        // A step that could not open a file for want of descriptors says
        // nothing of the link, whichever step it was: the shortage is told.
        DecisionCase{"no_file_left_for_the_name", nullptr,
                     OpenedAs(OpenStep::kLinkLeft, -1, EMFILE), CauseLine::kTooManyFiles},
        DecisionCase{"no_file_left_in_the_system", nullptr,
                     OpenedAs(OpenStep::kRefused, -1, ENFILE), CauseLine::kTooManyFiles},
        DecisionCase{"no_memory_for_the_handle", nullptr, OpenedAs(OpenStep::kRefused, -1, ENOMEM),
                     CauseLine::kOutOfMemory},
        DecisionCase{"other_error_is_no_shortage", nullptr,
                     OpenedAs(OpenStep::kRefused, -1, ENOENT), CauseLine::kOpenRefusedNoReason}),
    [](const testing::TestParamInfo<DecisionCase>& param_info) {
      return std::string(param_info.param.label);
    });

// The facts of the process and the full text the operator reads. The expected line is complete
// because these rows give instructions, and a wrong path or group in them would be of no use even
// with the right row chosen.
struct NoRightCase {
  const char* label;
  SendRightFacts facts;
  const char* line;
};

// Starts from the defaults of SendRightFacts plus a path, and lets the case change what it is
// about. Left unchanged, the facts describe a program file without the capability and no installed
// package that could help, which ends in the setcap advice.
SendRightFacts Rights(void (*change)(SendRightFacts*)) {
  SendRightFacts facts;
  facts.program_file = "/home/op/build/oxapelorn-settings";
  // Runs after the path is set, so a case can replace the path or clear it; the three cases about
  // paths depend on that order.
  change(&facts);
  return facts;
}

// Takes a refused right all the way from libpcap's status to the text. The path, the program's
// name and the quoting come together here, while DecideCauseTest stops at the row.
class NoRightLineTest : public testing::TestWithParam<NoRightCase> {};

// A right refused at the open: the process's facts tell what keeps it, and
// the line what to do.
TEST_P(NoRightLineTest, SaysWhatKeepsTheRightAndWhatToDo) {
  World world;
  // Both this and the facts have to be in place before the open and the explanation that follow.
  // The status alone sends the decision to the process's facts; the fake's raw_frames_refused is
  // not needed, as libpcap has already given the reason.
  world.libpcap.activate_result = kPcapPermissionDenied;
  world.rights.facts = GetParam().facts;
  world.Open();
  SaveAttempt attempt = Attempt(SaveStep::kOpenRefused);
  // Takes the record that the library made, not one written by hand, so the test also covers that
  // a permission refusal is recorded in a form the decision understands.
  attempt.open = world.recorded.open;
  ScriptedConsole screen("");
  ExplainFailedSave(world.library, world.rights, 3, attempt, screen.console);
  EXPECT_EQ(screen.screen(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, NoRightLineTest,
    testing::Values(
        NoRightCase{"refused_anyway", Rights([](SendRightFacts* f) { f->effective = true; }),
                    "Cause: raw frames were refused although this program has the right to "
                    "send them (CAP_NET_RAW), and the system gave no reason; a security "
                    "module such as AppArmor or SELinux may refuse them.\n"},
        NoRightCase{"root_without_capability", Rights([](SendRightFacts* f) { f->root = true; }),
                    "Cause: no right to send raw frames: this root process was started "
                    "without the capability CAP_NET_RAW (setpriv, capsh or a container can "
                    "take it). Start it where root keeps CAP_NET_RAW.\n"},
        NoRightCase{"no_new_privileges",
                    Rights([](SendRightFacts* f) { f->no_new_privileges = true; }),
                    "Cause: no right to send raw frames: the program runs with "
                    "no-new-privileges, which keeps its file's capability from being "
                    "granted. Start it without setpriv --no-new-privs (in a service, without "
                    "NoNewPrivileges=yes).\n"},
        NoRightCase{"outside_bounding_set",
                    Rights([](SendRightFacts* f) { f->in_bounding_set = false; }),
                    "Cause: no right to send raw frames: CAP_NET_RAW is not in this "
                    "process's capability bounding set (setpriv, capsh, a container or a "
                    "service's CapabilityBoundingSet= took it), so no program file can grant "
                    "it. Start it where the bounding set keeps CAP_NET_RAW.\n"},
        NoRightCase{"nosuid_mount", Rights([](SendRightFacts* f) {
                      // The file has the capability and still does not pass it on, so both facts
                      // are set. With the mount's fact alone, the file would lack the capability
                      // anyway, and the advice to run it from another mount would not be enough.
                      f->file_grants = true;
                      f->file_on_nosuid = true;
                    }),
                    "Cause: no right to send raw frames: the program file lies on a file "
                    "system mounted nosuid, where its capability is not granted. Run it from "
                    "a file system mounted without nosuid.\n"},
        NoRightCase{"copy_without_capability", Rights([](SendRightFacts* f) {
                      // The installed program has the capability and this process already belongs
                      // to the group, so running that program is all it takes. With
                      // packaged_grants alone the operator is outside the group and is told to
                      // become a member.
                      f->packaged_grants = true;
                      f->in_group_now = true;
                    }),
                    "Cause: no right to send raw frames: this program file, a copy or a "
                    "build, lacks the capability CAP_NET_RAW. Run "
                    "/usr/bin/oxapelorn-settings, which has it.\n"},
        NoRightCase{"group_not_in_this_login", Rights([](SendRightFacts* f) {
                      // Listed in the group but not in it now: a process gets its groups at login,
                      // and a later change to the group's list does not reach it. That is why the
                      // line asks for a new login first and names the program second.
                      f->packaged_grants = true;
                      f->in_group_listed = true;
                    }),
                    "Cause: no right to send raw frames: this program file, a copy or a "
                    "build, lacks the capability CAP_NET_RAW, and you joined the group "
                    "oxapelorn after this login began. Log in again, then run "
                    "/usr/bin/oxapelorn-settings.\n"},
        NoRightCase{"outside_group", Rights([](SendRightFacts* f) { f->packaged_grants = true; }),
                    "Cause: no right to send raw frames. Run as root, or as a member of the "
                    "group oxapelorn (installed package).\n"},
        // The command names this very file, as a shell takes it.
        NoRightCase{"file_without_capability", Rights([](SendRightFacts*) {}),
                    "Cause: no right to send raw frames: this program file lacks the "
                    "capability CAP_NET_RAW. Run it as root, or give the file the "
                    "capability, as root: setcap cap_net_raw+ep "
                    "/home/op/build/oxapelorn-settings\n"},
        NoRightCase{"file_without_capability_path_for_a_shell", Rights([](SendRightFacts* f) {
                      // Holds the three things quoting has to cope with. The space and the dollar
                      // are harmless inside single quotes, so $HOME is not expanded; the quote in
                      // it's closes them, follows as "'", and opens them again. Unquoted, the
                      // command would name a different file and more than one argument.
                      f->program_file = "/home/op/my build/it's $HOME";
                    }),
                    "Cause: no right to send raw frames: this program file lacks the "
                    "capability CAP_NET_RAW. Run it as root, or give the file the "
                    "capability, as root: setcap cap_net_raw+ep "
                    "'/home/op/my build/it'\"'\"'s $HOME'\n"},
        // A path the screen shows escaped cannot be typed as shown; one the
        // system does not tell cannot be given: the command without it.
        NoRightCase{"file_without_capability_path_with_escape",
                    Rights([](SendRightFacts* f) { f->program_file = "/tmp/\x1b[2Jsettings"; }),
                    "Cause: no right to send raw frames: this program file lacks the "
                    "capability CAP_NET_RAW. Run it as root, or give the file the "
                    "capability, as root, with setcap cap_net_raw+ep and the file's path (not "
                    "shown: it holds characters shown escaped here).\n"},
        NoRightCase{"file_without_capability_path_unknown",
                    Rights([](SendRightFacts* f) { f->program_file.clear(); }),
                    "Cause: no right to send raw frames: this program file lacks the "
                    "capability CAP_NET_RAW. Run it as root, or give the file the "
                    "capability, as root, with setcap cap_net_raw+ep and the file's path (not "
                    "shown: the system does not tell it).\n"}),
    [](const testing::TestParamInfo<NoRightCase>& param_info) {
      return std::string(param_info.param.label);
    });

// Like DecisionCase, but judged by the finished text and with the open and the send's error taken
// from the world. The test calls the course without asking whether there is one, so each case must
// give a course; an empty std::function would throw when called.
struct ExplainCase {
  const char* label;
  // What happened to the adapter, and what Save did, up to its failure.
  std::function<void(World*)> course;
  // Stated by the case, not worked out from the course, since Save itself does not run here. It
  // has to fit what the course did: a step of kSendRefused, for example, needs a course that
  // sends.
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
  // The names as Save read them, the same in each case. The expected lines nevertheless speak of
  // usb1 or usb9 after a return or a rename, so these readings must not be taken for the name of
  // now.
  attempt.before.name = "usb0";
  attempt.after.name = "usb0";
  attempt.open = world.recorded.open;
  // Filled by the library when a course sends through it. A course that means to test a refused
  // send has to call SendPacket; setting the fake's error alone would leave nothing recorded.
  attempt.send_error = world.recorded.send_error;
  ScriptedConsole screen("");
  ExplainFailedSave(world.library, world.rights, 3, attempt, screen.console);
  EXPECT_EQ(screen.screen(), GetParam().line);
}

// These courses repeat some of the decision table on purpose, this time to check that the slots
// hold what the text needs: the new name after a return or a rename, and the old name beside it
// where the failure line still shows it.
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
                      // The step here is kGoneBefore, with nothing sent yet, and the line is the
                      // same as for a link that went after the send. Both steps lead to the same
                      // fresh search.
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
                      // The index stays 3 and the link remains; the name alone changes while the
                      // open is under way. That makes it a rename and not a departure, so the
                      // operator is asked to save again and not to plug anything in.
                      w->libpcap.during_activation = [w] { w->kernel.names[3] = "usb9"; };
                      w->Open();
                    },
                    SaveStep::kOpenRefused,
                    "Cause: the adapter's interface was renamed while Save opened it, now usb9. "
                    "Save again.\n"},
        ExplainCase{"refused_no_right",
                    [](World* w) {
                      w->libpcap.activate_result = kPcapPermissionDenied;
                      // The refusal comes from libpcap's status, and this fact only picks the
                      // explanation. In the later case with kPcapError, the status says nothing of
                      // rights, so raw_frames_refused has to be set as well before the facts are
                      // consulted.
                      w->rights.facts.root = true;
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
                      // Down before the open this time, unlike in RefusedThen. The cause comes out
                      // the same, since the link is asked about its state when the cause is
                      // decided.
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
                      w->rights.facts.no_new_privileges = true;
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
                      // Set after the open and before the send, so the refusal falls on the frame.
                      // The send's result is not looked at, as what counts is the error the
                      // library writes into recorded.
                      w->libpcap.send_error = ENOBUFS;
                      const unsigned char frame[60] = {};
                      w->library.SendPacket(w->handle, frame, 60);
                      // Renamed after the refusal, so the two names part: the listing still has
                      // usb0, the kernel now answers usb9, and the line has to give both as "usb0,
                      // now usb9". A rename before the open was over would lead to another row.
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
