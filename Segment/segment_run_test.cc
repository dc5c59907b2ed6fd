/*
 * Checks the segment program at three depths: the command line read alone, a plan's text handed
 * straight to ProvisionSegment, and the whole RunSegmentProgram with a plan looked up by name.
 * Most of it runs on a Segment, which joins a fake capture library, a fake platform, a stepping
 * clock and two scripted consoles. A test first scripts those fakes, then runs once or more, then
 * compares the exit status, the exact console text, and what the library recorded as opened and
 * sent. Expected report text holds clock readings and plan line numbers, so a change to the
 * clock's use or to a plan constant shows in many tests.
 */
#include "segment_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
  // Becomes the test's name in GoogleTest, so it must be unique in the table and made of letters,
  // digits or underscores.
  const char* label;
  std::vector<const char*> arguments;  // after the program's name
  CommandLine::Action action;
  // Compared for wrong command lines too: OnlyDryRun expects true, because options read before the
  // error is found keep their effect.
  bool dry_run;
  // What was read before reading stopped. UnknownOption expects null, since the bad option comes
  // ahead of lab.toml, while TwoPlans keeps a.toml because the second name is the one refused.
  const char* plan;  // null for none
  // Some texts end in a space: the argument itself is kept apart in wrong_argument and is joined
  // on, escaped, when the message is printed.
  const char* wrong;
};

// Order matters in these rows. HelpWinsOverTheRest puts --help ahead of --bogus and still expects
// help, so the unknown option after it does not count. After "--" a name that begins with dashes
// is a plan, and a lone "-" is a plan name, not an option.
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
    {"JsonAndStrict",
     {"--json", "--strict", "lab.toml"},
     CommandLine::Action::kProvision,
     false,
     "lab.toml",
     ""},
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
  // argv[0] is the program's name, which ReadCommandLine must skip. The vector has no null pointer
  // after its last element, unlike the argv of main, so reading has to stop by argc.
  std::vector<const char*> argv = {"oxapelorn-segment"};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
  const CommandLine line = ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.action, row.action);
  EXPECT_EQ(line.dry_run, row.dry_run);
  EXPECT_STREQ(line.plan_path == nullptr ? "(none)" : line.plan_path,
               row.plan == nullptr ? "(none)" : row.plan);
  EXPECT_EQ(line.wrong, row.wrong);
}

INSTANTIATE_TEST_SUITE_P(Arguments, SegmentCommandLine, testing::ValuesIn(kCommandLineCases),
                         [](const testing::TestParamInfo<CommandLineCase>& param_info) {
                           // Without this the cases would be named by their index, and a new row
                           // in the middle would rename those after it.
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
// and the 100 come from [segment]; the 1 and the 32 stand in no line of the plan and are defaults.
const SettingValues kFirst = {1, 0, 3, 0, 100, 32, 0, 0, 0};
// Differs from the first node by its own keys: local_node_id 1 in second place and burst_count 2
// in fourth.
const SettingValues kSecond = {1, 1, 3, 2, 100, 32, 0, 0, 0};
// The 300 in eighth place is this node's status_report_interval; its burst_count falls back to 0,
// which shows that the second node's 2 does not carry over.
const SettingValues kThird = {1, 2, 3, 0, 100, 32, 0, 300, 0};

// Ends in a newline, as an explanation from the platform does. The expected reports rely on it:
// the next node's line is joined straight after this text.
const char kNoCarrier[] =
    "Cause: no carrier on VardolinPelorn2. Check the segment's cable and that the far end is "
    "up.\n";

// The platform of the segment's bench: the fake, with the USB serial
// numbers and the right to send that a test gives it.
class BenchPlatform : public FakePlatform {
 public:
  // Keyed by the capture library's device name, such as "{4}", not by the description. The empty
  // string stands for a device that reports no serial number; the JSON report shows that as null
  // and a plan that names a serial is refused.
  std::string UsbSerialOf(const pcap_if_t& device) override {
    const auto found = serials.find(device.name);
    return found == serials.end() ? "" : found->second;
  }
  // False stops a run with kNothingTried before the first node, whatever the adapters would do.
  bool MaySendFrames() override { return may_send; }

  std::map<std::string, std::string> serials;
  bool may_send = true;
};

// The plan files, a clock that moves on a millisecond each reading, and a
// report that is lost once it holds `lost_after` writes.
class BenchSurroundings : public SegmentSurroundings {
 public:
  // Keeps the pointer without owning it, so the console must outlive this object; Segment declares
  // its report first for that reason.
  explicit BenchSurroundings(ScriptedConsole* report) : report_(report) {}
  // On failure only *why is set and *text is left as it was; on success *why is left alone. The
  // path is a plain key of the map, so "-" is found like any other name.
  bool ReadPlan(const char* path, std::string* text, std::string* why) override {
    const auto found = files.find(path);
    if (found == files.end()) {
      *why = "No such file or directory";
      return false;
    }
    *text = found->second;
    return true;
  }
  // Hands out the present value and then steps: the first reading ends in .123, the next in .124.
  // The expected reports therefore also check that a node takes one reading, whether it is saved
  // or fails.
  int64_t UnixMilliseconds() override { return now++; }
  // Counts writes, not bytes. With lost_after at 1 the report is sound until the first write has
  // been made; with 0 it is lost from the outset.
  bool ReportLost() override { return report_->terminal.events().size() >= lost_after; }

  std::map<std::string, std::string> files;
  int64_t now = 1799109600123;  // 2027-01-05T00:40:00.123Z
  // The largest size_t, a count of writes no test reaches, so the report is not lost unless a test
  // lowers it.
  size_t lost_after = SIZE_MAX;

 private:
  ScriptedConsole* report_;
};

// Three adapters, in this order, among two links that are none.
const std::vector<FakeDevice> kBench = {{"{1}", "lo"},
                                        {"{3}", "VardolinPelorn1"},
                                        {"{4}", "VardolinPelorn2"},
                                        {"{2}", "eth0"},
                                        {"{5}", "Remote NDIS based Internet Sharing Device"}};

// One bench for one test: fakes, consoles and the three adapters' addresses. Addresses are set by
// device name even when a test passes a shorter device list; those without a device are then
// simply not asked for.
struct Segment {
  explicit Segment(const std::vector<FakeDevice>& devices = kBench) : library(devices) {
    platform.library = library.entry_points();
    platform.addresses["{1}"] = {{0, 0, 0, 0, 0, 0}};
    platform.addresses["{3}"] = {{0x02, 0, 0, 0x05, 0x00, 0xab}};
    platform.addresses["{4}"] = {{0x02, 0, 0, 0x1c, 0x2d, 0x3e}};
    // The same address as {3} on purpose. A plan that names it must end up at {3}, which the tests
    // check by the source opened; matching by address alone would find two devices.
    platform.addresses["{2}"] = {{0x02, 0, 0, 0x05, 0x00, 0xab}};  // not an adapter
    // This one's description shares nothing with the VardolinPelorn names, yet the plans that name
    // its address are accepted, so it has to count as an adapter too.
    platform.addresses["{5}"] = {{0x02, 0, 0, 0x00, 0x00, 0x03}};
  }

  // Leaves json and strict off. A test that needs either fills a SegmentOptions and calls the
  // overload below.
  int Provision(const std::string& text, bool dry_run = false) {
    SegmentOptions options;
    options.dry_run = dry_run;
    return Provision(text, options);
  }
  // Hands over the text itself, so surroundings.files is not consulted here. "lab.toml" is just
  // the name that messages begin with.
  int Provision(const std::string& text, const SegmentOptions& options) {
    return ProvisionSegment(text, "lab.toml", options, platform, surroundings, report.console,
                            errors.console);
  }

  FakeCaptureLibrary library;
  BenchPlatform platform;
  ScriptedConsole report;
  ScriptedConsole errors;
  // Must stay below report, whose address it takes: members are built in the order they are
  // declared and destroyed in reverse.
  BenchSurroundings surroundings{&report};
};

// The expected bytes come from the program's own ComposeSettingsFrame, so a comparison with them
// proves that the right values reached the frame, not that its layout is right. The copy into a
// vector matches the type sent_frames holds.
std::vector<unsigned char> FrameOf(const SettingValues& values) {
  const SettingsFrameBytes frame = ComposeSettingsFrame(values);
  return {frame.begin(), frame.end()};
}

TEST(SegmentProvision, EveryNodeGetsItsFrameAndOneReportLine) {
  Segment segment;
  EXPECT_EQ(segment.Provision(kThreeNodes), kEveryNodeSaved);
  EXPECT_EQ(segment.report.screen(),
            "02:00:00:05:00:ab {3} id 0 2027-01-05T00:40:00.123Z saved\n"
            "02:00:00:1c:2d:3e {4} id 1 2027-01-05T00:40:00.124Z saved\n"
            "02:00:00:00:00:03 {5} id 2 2027-01-05T00:40:00.125Z saved\n");
  EXPECT_EQ(segment.errors.screen(), "");
  // ASSERT, not EXPECT: the lines below index the vector, and reading past its end would be
  // undefined if a node had not been opened.
  ASSERT_EQ(segment.library.opens.size(), 3u);
  EXPECT_EQ(segment.library.opens[0].source, "{3}");
  EXPECT_EQ(segment.library.opens[1].source, "{4}");
  EXPECT_EQ(segment.library.opens[2].source, "{5}");
  // Order counts in this comparison: the frames must leave in the order the plan lists its nodes.
  const std::vector<std::vector<unsigned char>> frames = {FrameOf(kFirst), FrameOf(kSecond),
                                                          FrameOf(kThird)};
  EXPECT_EQ(segment.library.sent_frames, frames);
  // Zero means that as many handles were closed as were opened.
  EXPECT_EQ(segment.library.open_handles, 0);
}

// A script reads the adapter by the name the system knows it by, not by the
// capture library's device name.
TEST(SegmentProvision, ReportNamesEachAdapterByItsInterface) {
  Segment segment;
  // Once the platform knows an interface name, it takes the place of "{3}" in the report line. The
  // third name holds an escape character, which must come out as the visible text \x1b instead of
  // reaching the terminal.
  segment.platform.interface_names = {{"{3}", "usb0"}, {"{4}", "usb1"}, {"{5}", "eth\x1b[2J"}};
  // Readings are used up in order. The first node takes two, before and after its send, and the
  // second node meets the false one.
  segment.platform.link_readings = {LinkState{true}, LinkState{true}, LinkState{false}};
  segment.platform.failure_explanation = kNoCarrier;
  EXPECT_EQ(segment.Provision(kThreeNodes), kSomeNodeFailed);
  EXPECT_EQ(segment.report.screen(),
            "02:00:00:05:00:ab usb0 id 0 2027-01-05T00:40:00.123Z saved\n"
            "02:00:00:1c:2d:3e usb1 id 1 2027-01-05T00:40:00.124Z failed: Failure - settings "
            "could not be sent: VardolinPelorn2; " +
                std::string(kNoCarrier) +
                "02:00:00:00:00:03 eth\\x1b[2J id 2 2027-01-05T00:40:00.125Z saved\n");
  // The interface name is for the report alone; the adapter is still opened by its capture library
  // name.
  EXPECT_EQ(segment.library.opens[1].source, "{4}");
}

// Each report line is handed over as its node is done, before the next opens.
TEST(SegmentProvision, EachLineGoesOutAsItsNodeIsDone) {
  Segment segment;
  segment.Provision(kThreeNodes);
  const std::vector<std::string>& events = segment.report.terminal.events();
  // Three writes for three nodes: a report gathered up and written at the end would give one
  // event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "write 02:00:00:05:00:ab {3} id 0 2027-01-05T00:40:00.123Z saved\n");
}

TEST(SegmentProvision, EveryNodeTriedWhenOneFails) {
  Segment segment;
  // The first node's link carries frames before and after; the second's has
  // no carrier; the third's carries frames, as every link left unscripted.
  segment.platform.link_readings = {LinkState{true}, LinkState{true}, LinkState{false}};
  segment.platform.failure_explanation = kNoCarrier;
  EXPECT_EQ(segment.Provision(kThreeNodes), kSomeNodeFailed);
  EXPECT_EQ(segment.report.screen(),
            "02:00:00:05:00:ab {3} id 0 2027-01-05T00:40:00.123Z saved\n"
            "02:00:00:1c:2d:3e {4} id 1 2027-01-05T00:40:00.124Z failed: Failure - settings "
            "could not be sent: VardolinPelorn2; " +
                std::string(kNoCarrier) +
                "02:00:00:00:00:03 {5} id 2 2027-01-05T00:40:00.125Z saved\n");
  // The second node's frame is absent because its link is looked at before sending, and without
  // carrier nothing goes out.
  const std::vector<std::vector<unsigned char>> frames = {FrameOf(kFirst), FrameOf(kThird)};
  EXPECT_EQ(segment.library.sent_frames, frames);
  // An explanation is asked for once, for the node that failed, and by device name.
  EXPECT_EQ(segment.platform.failures_explained, std::vector<std::string>{"{4}"});
}

// The description is outside text: shown escaped, and a ';' of it cannot
// forge a field of the report line, which a script splits at "; ".
TEST(SegmentProvision, FailureLinesShowOutsideTextEscaped) {
  // The description carries a terminal title sequence and a "; Cause: forged" of its own. Both its
  // semicolons must turn into \x3b, so that the one "; " left after the failure text is the
  // program's own, ahead of the real cause.
  Segment segment(std::vector<FakeDevice>{
      {"{3}", "VardolinPelorn\x1b]0;Settings Saved !!!\x07; Cause: forged"}});
  // The right to send is still there, so a failed open counts against this node and gives status
  // 1, not 3.
  segment.library.open_succeeds = false;
  segment.platform.failure_explanation = "Cause: the adapter is gone.\n";
  EXPECT_EQ(segment.Provision("[[node]]\nadapter = \"02:00:00:05:00:ab\"\n"), kSomeNodeFailed);
  EXPECT_EQ(segment.report.screen(),
            "02:00:00:05:00:ab {3} id 0 2027-01-05T00:40:00.123Z failed: Failure - selected "
            "adapter could not be opened: VardolinPelorn\\x1b]0\\x3bSettings Saved "
            "!!!\\x07\\x3b Cause: forged; Cause: the adapter is gone.\n");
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
  // The device list is read, since the address check needs it, but nothing is opened.
  EXPECT_EQ(segment.library.calls(), std::vector<std::string>{"findalldevs"});
  EXPECT_TRUE(segment.library.opens.empty());
}

TEST(SegmentProvision, BrokenTomlIsRefusedBeforeTheLibraryIsLoaded) {
  Segment segment;
  EXPECT_EQ(segment.Provision("[[node]\n"), kPlanRefused);
  const std::string refused = segment.errors.screen();
  // Only the start and one phrase are compared: the parser's own wording follows, and it may
  // change with the parser.
  EXPECT_EQ(refused.rfind("lab.toml:1:", 0), 0u) << refused;
  EXPECT_NE(refused.find(": not valid TOML: "), std::string::npos) << refused;
  EXPECT_EQ(segment.platform.library_loads_attempted, 0);
  EXPECT_TRUE(segment.library.calls().empty());
}

TEST(SegmentProvision, MissingLibraryStopsAGoodPlan) {
  Segment segment;
  segment.platform.library_loads = false;
  EXPECT_EQ(segment.Provision(kThreeNodes), kNothingTried);
  // The platform's message is passed on unchanged, with no line about the plan.
  EXPECT_EQ(segment.errors.screen(), segment.platform.library_failure_message);
  EXPECT_EQ(segment.report.screen(), "");
}

TEST(SegmentProvision, MissingLibraryStillRefusesABadPlan) {
  Segment segment;
  segment.platform.library_loads = false;
  // Both things are wrong here, and the plan's fault decides the status: 2, not 3. The checks that
  // need no adapter list still run when the library cannot be loaded.
  EXPECT_EQ(segment.Provision("[segment]\nnode_count = 0\n"), kPlanRefused);
  EXPECT_EQ(segment.errors.screen(),
            "lab.toml:2: [segment]: node_count: 0 nodes: a segment has at least one node\n"
            "lab.toml: no [[node]]: the plan names no adapter to set\n"
            "lab.toml: plan refused, nothing sent\n");
}

TEST(SegmentProvision, UnreadableDeviceList) {
  Segment segment;
  // pcap_findalldevs returns -1 when it fails. That is status 3, as for a missing library, not a
  // plan refused for naming unlisted adapters.
  segment.library.findalldevs_result = -1;
  EXPECT_EQ(segment.Provision(kThreeNodes), kNothingTried);
  EXPECT_EQ(segment.errors.screen(), "Problem reading NIC config\n");
  EXPECT_TRUE(segment.library.opens.empty());
}

TEST(SegmentProvision, DryRunShowsEachNodesValuesAndFrameAndSendsNothing) {
  Segment segment;
  EXPECT_EQ(segment.Provision(kThreeNodes, true), kEveryNodeSaved);
  // Each adapter opened as for Save, and closed again, and nothing sent.
  EXPECT_EQ(segment.library.calls(), (std::vector<std::string>{"findalldevs", "open", "close",
                                                               "open", "close", "open", "close"}));
  EXPECT_TRUE(segment.library.sent_frames.empty());
  EXPECT_EQ(segment.library.open_handles, 0);
  const std::string shown = segment.report.screen();
  // The text stops partway through the frame; the loop below compares the whole of each one.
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
  // Walks the report from one frame line to the next; starting at + 1 keeps find from returning
  // the same place again.
  for (size_t at = shown.find("  frame = "); at != std::string::npos;
       at = shown.find("  frame = ", at + 1)) {
    const size_t end = shown.find('\n', at);
    // "  frame = " is 10 characters, so the digits begin at at + 10 and run up to the newline.
    const std::string hex = shown.substr(at + 10, end - at - 10);
    std::vector<unsigned char> bytes;
    // A byte takes three characters, two digits and a space: in "ff 00" the digits start at 0 and
    // 3. Testing digit + 1 against the size leaves out a lone last character and, with an empty
    // text, does not wrap below zero.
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

// The dry run meets what the run would: a link down or without carrier
// gives the failure and cause lines a Save would print, and status 1.
TEST(SegmentProvision, DryRunTellsOfANodeThatWouldFail) {
  Segment segment;
  LinkState down{false};
  down.up = false;
  // One reading a node here, where a real run takes a second after sending: the first node has
  // carrier, the second is down, the third is up without carrier.
  segment.platform.link_readings = {LinkState{true}, down, LinkState{false}};
  segment.platform.failure_explanation = kNoCarrier;
  EXPECT_EQ(segment.Provision(kThreeNodes, true), kSomeNodeFailed);
  const std::string shown = segment.report.screen();
  EXPECT_NE(shown.find("02:00:00:05:00:ab {3} would get:\n"), std::string::npos) << shown;
  // A node that would fail still has its settings listed, straight after the cause line.
  EXPECT_NE(shown.find("02:00:00:1c:2d:3e {4} would fail: Failure - settings could not be sent: "
                       "VardolinPelorn2; " +
                       std::string(kNoCarrier) + "  plca_enable = 1\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("02:00:00:00:00:03 {5} would fail: "), std::string::npos) << shown;
  EXPECT_TRUE(segment.library.sent_frames.empty());
  EXPECT_EQ(segment.platform.failures_explained, (std::vector<std::string>{"{4}", "{5}"}));
}

TEST(SegmentProvision, DryRunOfAnAdapterThatCannotBeOpened) {
  Segment segment;
  segment.library.open_succeeds = false;
  EXPECT_EQ(segment.Provision(kThreeNodes, true), kSomeNodeFailed);
  // No explanation is scripted, so the line ends after the adapter's description with no cause
  // part.
  EXPECT_NE(segment.report.screen().find(
                "02:00:00:05:00:ab {3} would fail: Failure - selected adapter could not be "
                "opened: VardolinPelorn1\n"),
            std::string::npos);
}

// Without the right to send, every node would fail alike: one cause line,
// before any node, and status 3, in the run as in the dry run.
TEST(SegmentProvision, NoRightToSendStopsBeforeTheFirstNode) {
  for (const bool dry_run : {false, true}) {
    Segment segment;
    segment.platform.may_send = false;
    // Opening fails as well, as it may without the right. The outcome must still be the one cause
    // line, not a failure for each node.
    segment.library.open_succeeds = false;
    segment.platform.failure_explanation =
        "Cause: no right to send raw frames. Run as root, or as a member of the group oxapelorn "
        "(installed package).\n";
    EXPECT_EQ(segment.Provision(kThreeNodes, dry_run), kNothingTried);
    EXPECT_EQ(segment.errors.screen(), segment.platform.failure_explanation);
    EXPECT_EQ(segment.report.screen(), "");
    // At most one open is allowed, so the program may try an adapter to find out about the right,
    // but must not go through the nodes.
    EXPECT_LE(segment.library.opens.size(), 1u);
    EXPECT_TRUE(segment.library.sent_frames.empty());
  }
}

const char kNoCoordinator[] =
    "[segment]\nnode_count = 4\n"
    "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nlocal_node_id = 1\n"
    "[[node]]\nadapter = \"02:00:00:1c:2d:3e\"\nlocal_node_id = 3\nnode_count = 5\n";

// The warning tied to a line comes first, then those about the plan as a whole.
const char kNoCoordinatorWarnings[] =
    "lab.toml:9: node 2 (02:00:00:1c:2d:3e): warning: node_count: 5 differs from node 1's 4: "
    "only the coordinator's node_count counts\n"
    "lab.toml: warning: no node of the plan is node 0 (local_node_id = 0): the coordinator "
    "must be another device on the segment\n"
    "lab.toml: warning: local_node_ids 0, 2 are below node_count 4 and held by no node of the "
    "plan: other devices on the segment must hold them\n";

// A segment check warns and leaves the run and its status as they were.
TEST(SegmentProvision, SegmentChecksWarnAndTheRunGoesOn) {
  Segment segment;
  EXPECT_EQ(segment.Provision(kNoCoordinator), kEveryNodeSaved);
  EXPECT_EQ(segment.errors.screen(), kNoCoordinatorWarnings);
  EXPECT_EQ(segment.library.sent_frames.size(), 2u);
}

TEST(SegmentProvision, StrictMakesTheSegmentChecksRefusals) {
  Segment segment;
  SegmentOptions options;
  options.strict = true;
  EXPECT_EQ(segment.Provision(kNoCoordinator, options), kPlanRefused);
  const std::string refused = segment.errors.screen();
  EXPECT_EQ(refused.find("warning: "), std::string::npos) << refused;
  EXPECT_NE(refused.find("lab.toml: no node of the plan is node 0"), std::string::npos);
  // 37 is the length of the closing line with its newline. A shorter text would wrap the
  // subtraction and make substr throw, which fails the test as well.
  EXPECT_EQ(refused.substr(refused.size() - 37), "lab.toml: plan refused, nothing sent\n");
  EXPECT_TRUE(segment.library.opens.empty());
  EXPECT_TRUE(segment.library.sent_frames.empty());
}

// --json: one object a node as it is done, and a last line with the totals;
// outside text shown escaped inside the JSON strings.
TEST(SegmentProvision, JsonReportOneObjectANode) {
  Segment segment;
  // Escaped twice: the escape character first becomes the text \x1b, whose backslash JSON then
  // doubles, while the quote gets the usual JSON backslash.
  segment.platform.interface_names = {{"{3}", "usb\"0\x1b"}};
  // Only the second adapter has a serial, so the first node's object must say null, not an empty
  // string.
  segment.platform.serials = {{"{4}", "OX-0042"}};
  segment.platform.link_readings = {LinkState{true}, LinkState{true}, LinkState{false}};
  segment.platform.failure_explanation = kNoCarrier;
  SegmentOptions options;
  options.json = true;
  EXPECT_EQ(segment.Provision(kThreeNodes, options), kSomeNodeFailed);
  const std::string shown = segment.report.screen();
  const std::string first =
      "{\"address\":\"02:00:00:05:00:ab\",\"interface\":\"usb\\\"0\\\\x1b\",\"serial\":null,"
      "\"node_id\":0,\"settings\":{\"plca_enable\":1,\"local_node_id\":0,\"node_count\":3,"
      "\"burst_count\":0,\"burst_timer\":100,\"transmit_opportunity_timer\":32,\"test_mode\":0,"
      "\"status_report_interval\":0,\"scope_trigger\":0},\"frame\":\"ffffffffffff00005e1c0000"
      "0800450000";
  EXPECT_EQ(shown.substr(0, first.size()), first) << shown;
  EXPECT_NE(shown.find("\"outcome\":\"saved\",\"failure\":null,\"cause\":null,"
                       "\"time\":\"2027-01-05T00:40:00.123Z\"}\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\"serial\":\"OX-0042\",\"node_id\":1,"), std::string::npos) << shown;
  // Failure and cause are separate members here, where the text report joins them with "; ", and
  // the newline that ends the explanation is dropped.
  EXPECT_NE(shown.find("\"outcome\":\"failed\",\"failure\":\"Failure - settings could not be "
                       "sent: VardolinPelorn2\",\"cause\":\"Cause: no carrier on VardolinPelorn2. "
                       "Check the segment's cable and that the far end is up.\",\"time\":"),
            std::string::npos)
      << shown;
  const size_t last = shown.rfind("{\"totals\"");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(shown.substr(last),
            "{\"totals\":{\"nodes\":3,\"saved\":2,\"failed\":1,\"would_get\":0,\"would_fail\":0},"
            "\"dry_run\":false,\"status\":1,\"errors\":[],\"warnings\":[]}\n");
  // One line a node, and the last.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 4);
  // A node's failure belongs to the report; standard error stays empty.
  EXPECT_EQ(segment.errors.screen(), "");
}

TEST(SegmentProvision, JsonLastLineAlsoWhenThePlanIsRefused) {
  Segment segment;
  SegmentOptions options;
  options.json = true;
  options.dry_run = true;
  EXPECT_EQ(segment.Provision("[segment]\nnode_cont = 3\n", options), kPlanRefused);
  // No node was tried, so the totals are zero, though the status is 2. Each line meant for
  // standard error becomes one string of errors, without its newline.
  EXPECT_EQ(segment.report.screen(),
            "{\"totals\":{\"nodes\":0,\"saved\":0,\"failed\":0,\"would_get\":0,\"would_fail\":0},"
            "\"dry_run\":true,\"status\":2,\"errors\":[\"lab.toml:2: [segment]: node_cont: unknown "
            "key\",\"lab.toml: no [[node]]: the plan names no adapter to set\",\"lab.toml: plan "
            "refused, nothing sent\"],\"warnings\":[]}\n");
}

TEST(SegmentProvision, JsonWarningsInTheLastLine) {
  Segment segment;
  SegmentOptions options;
  options.json = true;
  EXPECT_EQ(segment.Provision(kNoCoordinator, options), kEveryNodeSaved);
  const std::string shown = segment.report.screen();
  EXPECT_NE(shown.find("\"warnings\":[\"lab.toml:9: node 2 (02:00:00:1c:2d:3e): warning: "),
            std::string::npos)
      << shown;
  // The warnings stand in errors as well, since that array repeats what went to standard error. A
  // script must therefore judge by status, which is 0 here, and not by whether errors is empty.
  EXPECT_NE(
      shown.find("\"would_fail\":0},\"dry_run\":false,\"status\":0,\"errors\":[\"lab.toml:9:"),
      std::string::npos)
      << shown;
}

// A report that cannot be written stops the run: standard error says how
// far it went, and the status is 1 although every node so far saved.
TEST(SegmentProvision, LostReportStopsTheRunAndSaysSo) {
  Segment segment;
  // The first node's line is the write that trips it, so the loss is noticed before the second
  // node is opened and one frame has gone out.
  segment.surroundings.lost_after = 1;
  EXPECT_EQ(segment.Provision(kThreeNodes), kSomeNodeFailed);
  EXPECT_EQ(segment.errors.screen(),
            "oxapelorn-segment: the report could not be written to standard output; stopped "
            "after 1 of 3 nodes: 1 saved, 0 failed, nothing more sent\n");
  EXPECT_EQ(segment.library.sent_frames.size(), 1u);
}

TEST(SegmentProvision, LostReportOfADryRun) {
  Segment segment;
  // Lost from the start, and yet one node is gone through: the loss is looked for after a node's
  // line, not before the first. The message leaves out the saved and failed counts, which a dry
  // run does not have.
  segment.surroundings.lost_after = 0;
  EXPECT_EQ(segment.Provision(kThreeNodes, true), kSomeNodeFailed);
  EXPECT_EQ(segment.errors.screen(),
            "oxapelorn-segment: the report could not be written to standard output; stopped "
            "after 1 of 3 nodes, nothing sent\n");
}

// An address is easily borrowed: a node that names its adapter's USB serial
// number is refused, before anything is sent, on another device.
TEST(SegmentProvision, SerialOfAnotherDeviceRefusesThePlan) {
  Segment segment;
  // The first node's serial agrees and gives no message. The second finds OX-0042 where the plan
  // says OX-0007, and the third adapter has no serial, which is refused too rather than let pass.
  segment.platform.serials = {{"{3}", "OX-0001"}, {"{4}", "OX-0042"}};
  const std::string with_serials =
      "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nserial = \"OX-0001\"\nnode_count = 3\n"
      "[[node]]\nadapter = \"02:00:00:1c:2d:3e\"\nserial = \"OX-0007\"\nlocal_node_id = 1\n"
      "node_count = 3\n"
      "[[node]]\nadapter = \"02:00:00:00:00:03\"\nserial = \"OX-0003\"\nlocal_node_id = 2\n"
      "node_count = 3\n";
  EXPECT_EQ(segment.Provision(with_serials), kPlanRefused);
  EXPECT_EQ(segment.errors.screen(),
            "lab.toml:7: node 2 (02:00:00:1c:2d:3e): serial: the adapter with this address is "
            "another device, of USB serial number OX-0042 ({4})\n"
            "lab.toml:12: node 3 (02:00:00:00:00:03): serial: the adapter with this address "
            "reports no USB serial number: {5}\n"
            "lab.toml: plan refused, nothing sent\n");
  EXPECT_TRUE(segment.library.opens.empty());
}

TEST(SegmentProvision, SerialOfTheListedDeviceIsSetAndTheDryRunShowsIt) {
  Segment segment;
  segment.platform.serials = {{"{3}", "OX-0001"}};
  const std::string plan =
      "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nserial = \"OX-0001\"\nnode_count = 1\n";
  EXPECT_EQ(segment.Provision(plan, true), kEveryNodeSaved);
  // 62 characters reach just into the plca_enable line, enough to show that the serial stands
  // between the heading and the settings.
  EXPECT_EQ(segment.report.screen().substr(0, 62),
            "02:00:00:05:00:ab {3} would get:\n  serial = \"OX-0001\"\n  plca_e");
  EXPECT_EQ(segment.Provision(plan), kEveryNodeSaved);
  // The bench is the same for both runs, so a single frame also proves that the dry run sent none.
  EXPECT_EQ(segment.library.sent_frames.size(), 1u);
}

// ---- the whole program -------------------------------------------------

struct ProgramRun {
  int status;
  std::string report;
  std::string errors;
};

// A test passes its own Segment when it has to script something first; otherwise a fresh one
// serves. The program's name is put in front here, so callers list just what follows it.
ProgramRun RunProgram(std::vector<const char*> arguments, Segment* given = nullptr) {
  Segment own;
  Segment& segment = given != nullptr ? *given : own;
  // emplace does not replace an entry, so a lab.toml the test has already put there stays.
  segment.surroundings.files.emplace("lab.toml", kThreeNodes);
  arguments.insert(arguments.begin(), "oxapelorn-segment");
  const int status =
      RunSegmentProgram(static_cast<int>(arguments.size()), arguments.data(), segment.platform,
                        segment.surroundings, segment.report.console, segment.errors.console);
  // The consoles must be prepared once in a run, also for --help and for a wrong command line. A
  // Segment therefore serves for one call of RunProgram.
  EXPECT_EQ(segment.platform.consoles_prepared, 1);
  return {status, segment.report.screen(), segment.errors.screen()};
}

TEST(SegmentProgram, Help) {
  const ProgramRun run = RunProgram({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report, kSegmentUsage);
  // rfind from position 0 can match only at the start, so this fixes the first line of the usage
  // text.
  EXPECT_EQ(run.report.rfind("Usage: oxapelorn-segment [--dry-run] [--json] [--strict] PLAN\n", 0),
            0u);
  EXPECT_EQ(run.errors, "");
}

TEST(SegmentProgram, Version) {
  const ProgramRun run = RunProgram({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report, "oxapelorn-segment 3\n");
}

TEST(SegmentProgram, WrongCommandLineNamesTheArgumentEscaped) {
  // The argument comes from outside as much as an adapter's description does, so its escape
  // character must be shown as text on standard error.
  const ProgramRun run = RunProgram({"--dry\x1b[2J", "lab.toml"});
  EXPECT_EQ(run.status, kPlanRefused);
  EXPECT_EQ(run.report, "");
  EXPECT_EQ(run.errors,
            "oxapelorn-segment: unknown option --dry\\x1b[2J\n"
            "Usage: oxapelorn-segment [--dry-run] [--json] [--strict] PLAN (--help tells more)\n");
}

TEST(SegmentProgram, JsonLastLineForAWrongCommandLine) {
  // --json and --dry-run stand before the unknown option, so they have been read when reading
  // stops. The answer is therefore JSON, with dry_run true.
  const ProgramRun run = RunProgram({"--dry-run", "lab.toml", "--json", "--bogus"});
  EXPECT_EQ(run.status, kPlanRefused);
  EXPECT_EQ(
      run.report,
      "{\"totals\":{\"nodes\":0,\"saved\":0,\"failed\":0,\"would_get\":0,\"would_fail\":0},"
      "\"dry_run\":true,\"status\":2,\"errors\":[\"oxapelorn-segment: unknown option --bogus\","
      "\"Usage: oxapelorn-segment [--dry-run] [--json] [--strict] PLAN (--help tells more)\"],"
      "\"warnings\":[]}\n");
}

TEST(SegmentProgram, NoPlan) {
  const ProgramRun run = RunProgram({});
  EXPECT_EQ(run.status, kPlanRefused);
  EXPECT_EQ(run.errors.rfind("oxapelorn-segment: no plan given\n", 0), 0u);
}

TEST(SegmentProgram, PlanThatCannotBeRead) {
  // RunProgram supplies lab.toml alone, so this name is not found, and the reason ReadPlan gives
  // is worked into the message.
  const ProgramRun run = RunProgram({"missing.toml"});
  EXPECT_EQ(run.status, kPlanRefused);
  EXPECT_EQ(run.errors, "missing.toml: cannot be read: No such file or directory; nothing sent\n");
  EXPECT_EQ(run.report, "");
}

// "-" is standard input, named as a compiler names it.
TEST(SegmentProgram, DashReadsStandardInput) {
  Segment segment;
  // No listed adapter has this address, so the plan is refused and the message shows the name in
  // use: "<stdin>" takes the place of "-".
  segment.surroundings.files["-"] = "[[node]]\nadapter = \"02:00:00:99:99:99\"\n";
  const ProgramRun run = RunProgram({"--dry-run", "-"}, &segment);
  EXPECT_EQ(run.status, kPlanRefused);
  EXPECT_EQ(run.errors.rfind("<stdin>:2: node 1 (02:00:00:99:99:99): adapter: ", 0), 0u)
      << run.errors;
}

TEST(SegmentProgram, JsonLastLineWhenThePlanCannotBeRead) {
  // Even a plan that could not be read ends in the totals line, so a script that reads JSON has a
  // last line to parse.
  const ProgramRun run = RunProgram({"--json", "missing.toml"});
  EXPECT_EQ(run.status, kPlanRefused);
  EXPECT_EQ(run.report,
            "{\"totals\":{\"nodes\":0,\"saved\":0,\"failed\":0,\"would_get\":0,\"would_fail\":0},"
            "\"dry_run\":false,\"status\":2,\"errors\":[\"missing.toml: cannot be read: No such "
            "file or directory; nothing sent\"],\"warnings\":[]}\n");
}

TEST(SegmentProgram, ReadsThePlanAndSetsTheSegment) {
  // The one run here that goes from arguments through ReadPlan to saved nodes; its report must
  // equal the one ProvisionSegment gives when handed the same text directly.
  const ProgramRun run = RunProgram({"lab.toml"});
  EXPECT_EQ(run.status, kEveryNodeSaved);
  EXPECT_EQ(run.report,
            "02:00:00:05:00:ab {3} id 0 2027-01-05T00:40:00.123Z saved\n"
            "02:00:00:1c:2d:3e {4} id 1 2027-01-05T00:40:00.124Z saved\n"
            "02:00:00:00:00:03 {5} id 2 2027-01-05T00:40:00.125Z saved\n");
}

}  // namespace
