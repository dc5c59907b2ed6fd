/*
 * Tests the segment program at three levels: ReadCommandLine over a table of argument lists,
 * ProvisionSegment against a fake capture library and platform, and RunSegmentProgram with a fake
 * file reader. The Segment fixture ties the fakes together, with kThreeNodes as the plan that fits
 * its adapters. Expected frames are built with ComposeSettingsFrame, so comparing them with the
 * sent ones shows which values reached which node and in what order, not whether the frame layout
 * is right. The dry-run test pins the start of one frame as literal bytes.
 */
#include "segment_run.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "frame/settings_frame.h"
#include "testing/case_label.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_platform.h"
#include "testing/scripted_console.h"

namespace {

using case_label::operator<<;

// ---- the command line --------------------------------------------------

struct CommandLineCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest demands.
  const char* label;
  std::vector<const char*> arguments;  // after the program's name
  CommandLine::Action action;
  bool dry_run;
  const char* plan;  // null for none
  // Only the fixed text of the complaint; the offending argument is kept apart in wrong_argument,
  // which this table does not check.
  const char* wrong;
};

// Each row also pins what the reader had gathered when it stopped. In HelpWinsOverTheRest the plan
// is already stored when --help returns, and --bogus is never looked at; in UnknownOption the
// first argument ends the reading, so the plan stays null; in TwoPlans the first name is kept.
const CommandLineCase kCommandLineCases[] = {
    {"PlanAlone", {"lab.toml"}, CommandLine::Action::kProvision, false, "lab.toml", ""},
    {"DryRunBefore",
     {"--dry-run", "lab.toml"},
     CommandLine::Action::kProvision,
     true,
     "lab.toml",
     ""},
    {"DryRunAfter",
     {"lab.toml", "--dry-run"},
     CommandLine::Action::kProvision,
     true,
     "lab.toml",
     ""},
    {"PlanNamedLikeAnOption",
     {"--", "--dry-run"},
     CommandLine::Action::kProvision,
     false,
     "--dry-run",
     ""},
    {"DashIsAPlanName", {"-"}, CommandLine::Action::kProvision, false, "-", ""},
    {"Help", {"--help"}, CommandLine::Action::kHelp, false, nullptr, ""},
    {"HelpWinsOverTheRest",
     {"lab.toml", "--help", "--bogus"},
     CommandLine::Action::kHelp,
     false,
     "lab.toml",
     ""},
    {"Version", {"--version"}, CommandLine::Action::kVersion, false, nullptr, ""},
    {"Nothing", {}, CommandLine::Action::kWrong, false, nullptr, "no plan given"},
    {"OnlyDryRun", {"--dry-run"}, CommandLine::Action::kWrong, true, nullptr, "no plan given"},
    {"UnknownOption",
     {"--dryrun", "lab.toml"},
     CommandLine::Action::kWrong,
     false,
     nullptr,
     "unknown option "},
    {"ShortOption",
     {"-n", "lab.toml"},
     CommandLine::Action::kWrong,
     false,
     nullptr,
     "unknown option "},
    {"TwoPlans",
     {"a.toml", "b.toml"},
     CommandLine::Action::kWrong,
     false,
     "a.toml",
     "one plan at a time, not also "},
};

class SegmentCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(SegmentCommandLine, ReadsAsPeopleExpect) {
  const CommandLineCase& row = GetParam();
  // The reader starts at index 1, so the program's name has to fill index 0. No null pointer
  // closes the list: only argc bounds it.
  std::vector<const char*> argv = {"oxapelorn-segment"};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
  const CommandLine line = ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.action, row.action);
  EXPECT_EQ(line.dry_run, row.dry_run);
  // A missing plan is compared as "(none)", so null on both sides counts as equal and a mismatch
  // prints something readable.
  EXPECT_STREQ(line.plan_path == nullptr ? "(none)" : line.plan_path,
               row.plan == nullptr ? "(none)" : row.plan);
  EXPECT_EQ(line.wrong, row.wrong);
}

INSTANTIATE_TEST_SUITE_P(Arguments, SegmentCommandLine, testing::ValuesIn(kCommandLineCases),
                         [](const testing::TestParamInfo<CommandLineCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

// ---- provisioning with fakes -------------------------------------------

const char kThreeNodes[] =
    "[segment]\n"
    "node_count = 3\n"
    "burst_timer = 100\n"
    "[[node]]\n"
    "adapter = \"02:00:00:05:00:ab\"\n"
    "local_node_id = 0\n"
    "[[node]]\n"
    "adapter = \"02:00:00:1c:2d:3e\"\n"
    "local_node_id = 1\n"
    "burst_count = 2\n"
    "[[node]]\n"
    "adapter = \"02:00:00:00:00:03\"\n"
    "local_node_id = 2\n"
    "status_report_interval = 300\n";

// In the order the dry run prints them: plca_enable, local_node_id, node_count, burst_count,
// burst_timer, transmit_opportunity_timer, test_mode, status_report_interval, scope_trigger. The 3
// and the 100 come from [segment]; the leading 1, the 32 and the zeros are not in the plan text
// and are filled in by its reader.
const SettingValues kFirst = {1, 0, 3, 0, 100, 32, 0, 0, 0};
// Differs from the first by its id and its own burst_count of 2.
const SettingValues kSecond = {1, 1, 3, 2, 100, 32, 0, 0, 0};
const SettingValues kThird = {1, 2, 3, 0, 100, 32, 0, 300, 0};

// Ends with a newline, as the platform's explanation does. OnOneLine drops that one and the report
// line adds its own, so in the expected screens this constant also closes the failed node's line.
const char kNoCarrier[] =
    "Cause: no carrier on VardolinPelorn2. Check the segment's cable and that the far end is "
    "up.\n";

// Three adapters, in this order, among two links that are none.
struct Segment {
  Segment()
      : library({{"{1}", "lo"},
                 {"{3}", "VardolinPelorn1"},
                 {"{4}", "VardolinPelorn2"},
                 {"{2}", "eth0"},
                 {"{5}", "Remote NDIS based Internet Sharing Device"}}) {
    platform.library = library.entry_points();
    platform.addresses["{1}"] = {{0, 0, 0, 0, 0, 0}};
    platform.addresses["{3}"] = {{0x02, 0, 0, 0x05, 0x00, 0xab}};
    platform.addresses["{4}"] = {{0x02, 0, 0, 0x1c, 0x2d, 0x3e}};
    // The same address as {3}: if eth0 were taken for an adapter, the first node's address would
    // fit two of them.
    platform.addresses["{2}"] = {{0x02, 0, 0, 0x05, 0x00, 0xab}};  // not an adapter
    platform.addresses["{5}"] = {{0x02, 0, 0, 0x00, 0x00, 0x03}};
  }

  // The fixed path is what error lines start with. The screens collect over the fixture's life, so
  // each test builds its own Segment.
  int Provision(const std::string& text, bool dry_run = false) {
    return ProvisionSegment(text, "lab.toml", dry_run, platform, report.console, errors.console);
  }

  FakeCaptureLibrary library;
  FakePlatform platform;
  ScriptedConsole report;
  ScriptedConsole errors;
};

// A vector, to compare with the frames the fake library records.
std::vector<unsigned char> FrameOf(const SettingValues& values) {
  const SettingsFrameBytes frame = ComposeSettingsFrame(values);
  return {frame.begin(), frame.end()};
}

TEST(SegmentProvision, EveryNodeGetsItsFrameAndOneReportLine) {
  Segment segment;
  EXPECT_EQ(segment.Provision(kThreeNodes), kEveryNodeSaved);
  // No interface names are set in this test, and the fake platform answers with the device names
  // in braces.
  EXPECT_EQ(segment.report.screen(),
            "02:00:00:05:00:ab {3} saved\n"
            "02:00:00:1c:2d:3e {4} saved\n"
            "02:00:00:00:00:03 {5} saved\n");
  EXPECT_EQ(segment.errors.screen(), "");
  ASSERT_EQ(segment.library.opens.size(), 3u);
  EXPECT_EQ(segment.library.opens[0].source, "{3}");
  EXPECT_EQ(segment.library.opens[1].source, "{4}");
  EXPECT_EQ(segment.library.opens[2].source, "{5}");
  // The values differ from node to node, so one left over in the shared table would show: the
  // second node's burst_count of 2 must not turn up in the third frame.
  const std::vector<std::vector<unsigned char>> frames = {FrameOf(kFirst), FrameOf(kSecond),
                                                          FrameOf(kThird)};
  EXPECT_EQ(segment.library.sent_frames, frames);
  // Every handle that was opened has been closed again.
  EXPECT_EQ(segment.library.open_handles, 0);
}

// A script reads the adapter by the name the system knows it by, not by the
// capture library's device name.
TEST(SegmentProvision, ReportNamesEachAdapterByItsInterface) {
  Segment segment;
  // The third name holds a raw escape character, which the report has to show as the four
  // characters \x1b.
  segment.platform.interface_names = {{"{3}", "usb0"}, {"{4}", "usb1"}, {"{5}", "eth\x1b[2J"}};
  // The second node is made to fail so that both kinds of report line appear with interface names.
  segment.platform.link_readings = {LinkState{true}, LinkState{true}, LinkState{false}};
  segment.platform.failure_explanation = kNoCarrier;
  EXPECT_EQ(segment.Provision(kThreeNodes), kSomeNodeFailed);
  EXPECT_EQ(segment.report.screen(),
            "02:00:00:05:00:ab usb0 saved\n"
            "02:00:00:1c:2d:3e usb1 failed: Failure - settings could not be sent: "
            "VardolinPelorn2; " +
                std::string(kNoCarrier) + "02:00:00:00:00:03 eth\\x1b[2J saved\n");
  // The report says usb1, yet the adapter is still opened by its device name.
  EXPECT_EQ(segment.library.opens[1].source, "{4}");
}

// Each report line is handed over as its node is done, before the next opens.
TEST(SegmentProvision, EachLineGoesOutAsItsNodeIsDone) {
  Segment segment;
  segment.Provision(kThreeNodes);
  const std::vector<std::string>& events = segment.report.terminal.events();
  // Lines held back until the end would arrive together, and the count would fall short of three.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "write 02:00:00:05:00:ab {3} saved\n");
}

TEST(SegmentProvision, EveryNodeTriedWhenOneFails) {
  Segment segment;
  // The first node's link carries frames before and after; the second's has
  // no carrier; the third's carries frames, as every link left unscripted.
  segment.platform.link_readings = {LinkState{true}, LinkState{true}, LinkState{false}};
  segment.platform.failure_explanation = kNoCarrier;
  EXPECT_EQ(segment.Provision(kThreeNodes), kSomeNodeFailed);
  EXPECT_EQ(segment.report.screen(),
            "02:00:00:05:00:ab {3} saved\n"
            "02:00:00:1c:2d:3e {4} failed: Failure - settings could not be sent: "
            "VardolinPelorn2; " +
                std::string(kNoCarrier) + "02:00:00:00:00:03 {5} saved\n");
  // The second node's frame is absent: without a carrier, Save gives up before sending.
  const std::vector<std::vector<unsigned char>> frames = {FrameOf(kFirst), FrameOf(kThird)};
  EXPECT_EQ(segment.library.sent_frames, frames);
  // An explanation is asked for once, and only for the node that failed.
  EXPECT_EQ(segment.platform.failures_explained, std::vector<std::string>{"{4}"});
}

TEST(SegmentProvision, FailureLinesShowOutsideTextEscaped) {
  // The adapter's description carries a terminal title sequence with a success message in it.
  // Printed raw, it could make a failed save look like a good one in the window's title.
  FakeCaptureLibrary library({{"{3}", "VardolinPelorn\x1b]0;Settings Saved !!!\x07"}});
  FakePlatform platform;
  platform.library = library.entry_points();
  platform.addresses["{3}"] = {{0x02, 0, 0, 0x05, 0x00, 0xab}};
  // Failing at the open gives a single failure line with no cause after it, so the report has no
  // "; " in it.
  library.open_succeeds = false;
  ScriptedConsole report;
  ScriptedConsole errors;
  EXPECT_EQ(ProvisionSegment("[[node]]\nadapter = \"02:00:00:05:00:ab\"\n", "lab.toml", false,
                             platform, report.console, errors.console),
            kSomeNodeFailed);
  // Each control character appears escaped exactly once: the text is escaped while it is
  // collected, and SaveNode then adds it without escaping it again.
  EXPECT_EQ(report.screen(),
            "02:00:00:05:00:ab {3} failed: Failure - selected adapter could not be opened: "
            "VardolinPelorn\\x1b]0;Settings Saved !!!\\x07\n");
}

TEST(SegmentProvision, RefusedPlanSendsNothing) {
  Segment segment;
  const std::string plan = std::string(kThreeNodes) + "burst_timr = 1\n" +
                           "[[node]]\nadapter = \"02:00:00:99:99:99\"\nlocal_node_id = 2\n";
  EXPECT_EQ(segment.Provision(plan), kPlanRefused);
  EXPECT_EQ(segment.errors.screen(),
            "lab.toml:15: node 3 (02:00:00:00:00:03): burst_timr: unknown key\n"
            "lab.toml:17: node 4 (02:00:00:99:99:99): adapter: no listed adapter has this "
            "address\n"
            "lab.toml:18: node 4 (02:00:00:99:99:99): local_node_id: 2 is also node 3's\n"
            "lab.toml: plan refused, nothing sent\n");
  EXPECT_EQ(segment.report.screen(), "");
  // The adapters were listed, because matching needs them, but none was opened.
  EXPECT_EQ(segment.library.calls(), std::vector<std::string>{"findalldevs"});
  EXPECT_TRUE(segment.library.opens.empty());
}

TEST(SegmentProvision, BrokenTomlIsRefusedBeforeTheLibraryIsLoaded) {
  Segment segment;
  // The table header lacks its second closing bracket, so the text does not parse at all.
  EXPECT_EQ(segment.Provision("[[node]\n"), kPlanRefused);
  const std::string refused = segment.errors.screen();
  // rfind from position 0 can match only at the start, which makes this a prefix check. The column
  // and the parser's own wording are left open.
  EXPECT_EQ(refused.rfind("lab.toml:1:", 0), 0u) << refused;
  EXPECT_NE(refused.find(": not valid TOML: "), std::string::npos) << refused;
  EXPECT_EQ(segment.platform.library_loads_attempted, 0);
  EXPECT_TRUE(segment.library.calls().empty());
}

TEST(SegmentProvision, MissingLibraryStopsAGoodPlan) {
  Segment segment;
  segment.platform.library_loads = false;
  EXPECT_EQ(segment.Provision(kThreeNodes), kSomeNodeFailed);
  // The library's message is the whole output: a plan without problems is not called refused, and
  // the status is 1, not 2.
  EXPECT_EQ(segment.errors.screen(), segment.platform.library_failure_message);
  EXPECT_EQ(segment.report.screen(), "");
}

TEST(SegmentProvision, MissingLibraryStillRefusesABadPlan) {
  Segment segment;
  segment.platform.library_loads = false;
  EXPECT_EQ(segment.Provision("[segment]\nnode_count = 0\n"), kPlanRefused);
  // The plan's own problems take the place of the library's message. The second has no line
  // number, as it concerns the plan as a whole. Nothing is sorted on this path, so the order is
  // the one ReadSegmentPlan gives.
  EXPECT_EQ(segment.errors.screen(),
            "lab.toml:2: [segment]: node_count: 0 nodes: a segment has at least one node\n"
            "lab.toml: no [[node]]: the plan names no adapter to set\n"
            "lab.toml: plan refused, nothing sent\n");
}

TEST(SegmentProvision, UnreadableDeviceList) {
  Segment segment;
  // The library's error result: it loads, but the listing itself fails.
  segment.library.findalldevs_result = -1;
  EXPECT_EQ(segment.Provision(kThreeNodes), kSomeNodeFailed);
  EXPECT_EQ(segment.errors.screen(), "Problem reading NIC config\n");
  EXPECT_TRUE(segment.library.opens.empty());
}

TEST(SegmentProvision, DryRunShowsEachNodesValuesAndFrameAndSendsNothing) {
  Segment segment;
  EXPECT_EQ(segment.Provision(kThreeNodes, true), kEveryNodeSaved);
  // Even a dry run lists the adapters, since the plan is checked against them; it opens none.
  EXPECT_EQ(segment.library.calls(), std::vector<std::string>{"findalldevs"});
  const std::string shown = segment.report.screen();
  // Stops after the frame's fortieth byte, so it is compared only as a prefix; the loop below
  // covers the frames in full.
  const std::string first =
      "02:00:00:05:00:ab {3} would get:\n"
      "  plca_enable = 1\n"
      "  local_node_id = 0\n"
      "  node_count = 3\n"
      "  burst_count = 0\n"
      "  burst_timer = 100\n"
      "  transmit_opportunity_timer = 32\n"
      "  test_mode = 0\n"
      "  status_report_interval = 0\n"
      "  scope_trigger = 0\n"
      "  frame = ff ff ff ff ff ff 00 00 5e 1c 00 00 08 00 45 00 00 2e 00 00 40 00 40 11 b8 6e "
      "c0 a8 00 01 c0 a8 00 ff 00 08 00 08 00 1a ";
  EXPECT_EQ(shown.substr(0, first.size()), first);
  // Each frame line is the frame Save would send, byte for byte.
  std::vector<std::vector<unsigned char>> frames;
  for (size_t at = shown.find("  frame = "); at != std::string::npos;
       at = shown.find("  frame = ", at + 1)) {
    const size_t end = shown.find('\n', at);
    // The marker "  frame = " is 10 characters long, so the digits start at at + 10 and run to the
    // newline.
    const std::string hex = shown.substr(at + 10, end - at - 10);
    std::vector<unsigned char> bytes;
    // Each byte takes three characters, two digits and a space. "ff 5e" is read at 0 and 3, giving
    // 255 and 94, and stops at 6; the last byte needs no space after it.
    for (size_t digit = 0; digit + 1 < hex.size(); digit += 3) {
      bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(digit, 2), nullptr, 16)));
    }
    frames.push_back(bytes);
  }
  const std::vector<std::vector<unsigned char>> expected = {FrameOf(kFirst), FrameOf(kSecond),
                                                            FrameOf(kThird)};
  EXPECT_EQ(frames, expected);
  EXPECT_NE(shown.find("02:00:00:00:00:03 {5} would get:\n"), std::string::npos);
  EXPECT_NE(shown.find("  status_report_interval = 300\n"), std::string::npos);
}

// ---- the whole program -------------------------------------------------

std::map<std::string, std::string>* files = nullptr;

// Passed as a plain function pointer, which can carry no state, so it finds its plans through the
// global `files`. That must point to a map while the program runs.
bool ReadFake(const char* path, std::string* text, std::string* why) {
  const auto found = files->find(path);
  if (found == files->end()) {
    *why = "No such file or directory";
    return false;
  }
  *text = found->second;
  return true;
}

struct ProgramRun {
  int status;
  std::string report;
  std::string errors;
};

// Runs the program once on a fresh Segment, with lab.toml as the only file there is. The arguments
// are taken by value because the program's name is put in front of them.
ProgramRun RunProgram(std::vector<const char*> arguments) {
  Segment segment;
  std::map<std::string, std::string> plans = {{"lab.toml", kThreeNodes}};
  files = &plans;
  arguments.insert(arguments.begin(), "oxapelorn-segment");
  const int status =
      RunSegmentProgram(static_cast<int>(arguments.size()), arguments.data(), segment.platform,
                        segment.report.console, segment.errors.console, ReadFake);
  // The map is local to this function, so the global must not keep pointing to it after the
  // return.
  files = nullptr;
  // Checked here, this holds for every run, including those that stop at --help or at a wrong
  // command line.
  EXPECT_EQ(segment.platform.consoles_prepared, 1);
  return {status, segment.report.screen(), segment.errors.screen()};
}

TEST(SegmentProgram, Help) {
  const ProgramRun run = RunProgram({"--help"});
  // Written as a number, this pins the status a script sees, even if the constant were changed.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report, kSegmentUsage);
  // The line above compares the text with its own constant and would pass whatever it said; this
  // one pins the opening words.
  EXPECT_EQ(run.report.rfind("Usage: oxapelorn-segment [--dry-run] PLAN\n", 0), 0u);
  EXPECT_EQ(run.errors, "");
}

TEST(SegmentProgram, Version) {
  const ProgramRun run = RunProgram({"--version"});
  EXPECT_EQ(run.status, 0);
  // Pins the version number too, so raising it means changing this line.
  EXPECT_EQ(run.report, "oxapelorn-segment 3\n");
}

TEST(SegmentProgram, WrongCommandLineNamesTheArgumentEscaped) {
  // Not the known option, because of the characters after --dry, so reading stops there and the
  // plan is never opened.
  const ProgramRun run = RunProgram({"--dry\x1b[2J", "lab.toml"});
  EXPECT_EQ(run.status, kPlanRefused);
  EXPECT_EQ(run.report, "");
  EXPECT_EQ(run.errors,
            "oxapelorn-segment: unknown option --dry\\x1b[2J\n"
            "Usage: oxapelorn-segment [--dry-run] PLAN (--help tells more)\n");
}

TEST(SegmentProgram, NoPlan) {
  const ProgramRun run = RunProgram({});
  EXPECT_EQ(run.status, kPlanRefused);
  // The newline straight after "given" shows that no argument is added when there is none to
  // blame.
  EXPECT_EQ(run.errors.rfind("oxapelorn-segment: no plan given\n", 0), 0u);
}

TEST(SegmentProgram, PlanThatCannotBeRead) {
  const ProgramRun run = RunProgram({"missing.toml"});
  EXPECT_EQ(run.status, kPlanRefused);
  // Names the path and the reader's reason, and lacks the "plan refused" line, since the contents
  // were never judged.
  EXPECT_EQ(run.errors, "missing.toml: cannot be read: No such file or directory; nothing sent\n");
  EXPECT_EQ(run.report, "");
}

TEST(SegmentProgram, ReadsThePlanAndSetsTheSegment) {
  // The one test here that takes a plan from its file name through reading, matching and saving to
  // the report.
  const ProgramRun run = RunProgram({"lab.toml"});
  EXPECT_EQ(run.status, kEveryNodeSaved);
  EXPECT_EQ(run.report,
            "02:00:00:05:00:ab {3} saved\n"
            "02:00:00:1c:2d:3e {4} saved\n"
            "02:00:00:00:00:03 {5} saved\n");
}

}  // namespace
