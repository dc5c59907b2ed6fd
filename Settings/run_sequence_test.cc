/*
 * Drives the whole program against a fake platform, a fake capture library and a scripted console.
 * The input string plays the operator, and the tests compare the screen text, the order of calls
 * and what the library was asked to open and send. The settings table is global, so one test runs
 * the program twice in a row to show that nothing carries over.
 */
#include "run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "testing/call_record.h"
#include "testing/case_label.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_platform.h"
#include "testing/scripted_console.h"
#include "testing/transcript.h"

namespace {

using case_label::operator<<;

using transcript::kBanner;
using transcript::ListLabel;
using transcript::Menu;

struct ProgramRun {
  int status;
  std::string output;
};

// The defaults describe a run that reaches the menu: one matching adapter, which is taken without
// a question, so the first number of the input already answers the menu.
struct World {
  std::vector<FakeDevice> devices = {{"{a}", "VardolinPelorn"}};
  int findalldevs_result = 0;
  bool library_loads = true;
};

ProgramRun RunProgram(const World& world, const std::string& input) {
  FakeCaptureLibrary library(world.devices);
  library.findalldevs_result = world.findalldevs_result;
  FakePlatform fake;
  fake.library = library.entry_points();
  fake.library_loads = world.library_loads;
  // Only {a} has an address. Its last three bytes, in hex without leading zeros, give the label
  // a:b:c; a device with no entry here, such as {b}, is listed as 0:0:0.
  fake.addresses["{a}"] = {{0x02, 0, 0, 0x0a, 0x0b, 0x0c}};
  ScriptedConsole terminal(input);
  // A braced list is evaluated from left to right, so the program has finished before its screen
  // is copied.
  ProgramRun run{RunSettingsProgram(fake, terminal.console), terminal.terminal.screen()};
  EXPECT_EQ(fake.consoles_prepared, 1);
  EXPECT_EQ(fake.library_loads_attempted, 1);
  return run;
}

// Standard streams the program was started without are filled when the
// console is prepared, so that must come before anything else the program
// asks of the system or the library, and before it prints anything.
TEST(RunSettingsProgram, PreparesTheConsoleFirst) {
  CallRecord record;
  FakeCaptureLibrary library({{"{a}", "VardolinPelorn"}}, &record);
  FakePlatform fake(&record);
  fake.library = library.entry_points();
  fake.addresses["{a}"] = {{0x02, 0, 0, 0x0a, 0x0b, 0x0c}};
  // With a single adapter, 9 saves and 10 quits, so the record spans a Save too and the count at
  // the end shows that the console is not prepared again later.
  ScriptedConsole terminal("9\n10\n");
  // Set before the run starts, so that every recorded call can note how many bytes the console had
  // been given by then.
  record.printed_so_far = [&terminal] { return terminal.console.bytes_written(); };
  EXPECT_EQ(RunSettingsProgram(fake, terminal.console), 0);
  const std::vector<std::string> calls = record.Names();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "prepare console");
  EXPECT_EQ(record.calls[0].printed_before, 0u);
  EXPECT_EQ(calls[1], "load library");
  EXPECT_EQ(calls[2], "findalldevs");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "prepare console"), 1);
}

struct EndingCase {
  const char* label;
  World world;
  std::string input;
  std::string expected;
};

class RunEnding : public testing::TestWithParam<EndingCase> {};

// The whole screen is compared, so a missing line and an extra one both fail.
TEST_P(RunEnding, BannerThenTheRightEndingAndStatusZero) {
  const EndingCase& c = GetParam();
  const ProgramRun run = RunProgram(c.world, c.input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, c.expected);
}

const std::string kMenu = Menu(ListLabel("a:b:c"));

// The World values stand in field order: devices, the result of findalldevs, whether the library
// loads. A device list with no match and an empty one end alike. The last case has two matches, so
// the program lists both and asks; its input is empty, and the output stops at that question
// without a menu.
INSTANTIATE_TEST_SUITE_P(
    Endings, RunEnding,
    testing::Values(
        EndingCase{"LibraryMissing", World{{}, 0, false}, "10\n",
                   kBanner + "Could not find the capture library - please install "
                             "https://example.invalid/capture\n"},
        EndingCase{"ListUnreadable", World{{{"{a}", "VardolinPelorn"}}, -1, true}, "10\n",
                   kBanner + "Problem reading NIC config\n"},
        EndingCase{"NoAdapter", World{{{"{a}", "Intel"}}, 0, true}, "10\n",
                   kBanner + "There is no OXA-Pelorn device connected\n"},
        EndingCase{"EmptyDeviceList", World{{}, 0, true}, "",
                   kBanner + "There is no OXA-Pelorn device connected\n"},
        EndingCase{"Quit", World{}, "10\n", kBanner + "1: " + ListLabel("a:b:c") + "\n" + kMenu},
        EndingCase{"EndOfInputAtTheMenu", World{}, "",
                   kBanner + "1: " + ListLabel("a:b:c") + "\n" + kMenu},
        EndingCase{"EndOfInputAtAdapterQuestion",
                   World{{{"{a}", "VardolinPelorn"}, {"{b}", "VardolinPelorn"}}, 0, true}, "",
                   kBanner + "1: " + ListLabel("a:b:c") + "\n" + "2: " + ListLabel("0:0:0") + "\n" +
                       transcript::kSelectAdapter}),
    [](const auto& test_case) { return test_case.param.label; });

// The settings start from the defaults on every run, whatever an earlier
// dialogue in the same process left behind.
TEST(RunSequence, EveryRunStartsFromTheDefaults) {
  // This run stores 2 in setting 3 and quits; the second must show the default there again.
  RunProgram(World{}, "3\n2\n10\n");
  const ProgramRun second = RunProgram(World{}, "10\n");
  EXPECT_EQ(second.output, kBanner + "1: " + ListLabel("a:b:c") + "\n" + kMenu);
}

TEST(RunSequence, SaveFromTheMenuSendsOnTheSelectedAdapter) {
  FakeCaptureLibrary library({{"{a}", "VardolinPelorn one"}, {"{b}", "VardolinPelorn two"}});
  FakePlatform fake;
  fake.library = library.entry_points();
  // Two adapters match, so 2 answers the adapter question and picks {b}; 9 then saves and 10
  // quits.
  ScriptedConsole terminal("2\n9\n10\n");
  EXPECT_EQ(RunSettingsProgram(fake, terminal.console), 0);
  ASSERT_EQ(library.opens.size(), 1u);
  EXPECT_EQ(library.opens[0].source, "{b}");
  EXPECT_EQ(library.sent_frames.size(), 1u);
  EXPECT_NE(terminal.screen().find("Settings Saved !!!\n"), std::string::npos);
}

// The whole run reaches the terminal in one write per question: the banner
// and list with the first menu, then each menu after an answer. Nothing is
// left unwritten at the end.
TEST(RunSequence, EachQuestionGoesOutInOneWrite) {
  FakeCaptureLibrary library({{"{a}", "VardolinPelorn"}});
  FakePlatform fake;
  fake.library = library.entry_points();
  ScriptedConsole terminal("3\n2\n10\n");
  RunSettingsProgram(fake, terminal.console);
  std::vector<std::string> kinds;
  for (const std::string& event : terminal.terminal.events()) {
    // Keeps only the kind of each event: what starts with "write" is a write, the rest count as
    // reads.
    kinds.push_back(event.rfind("write", 0) == 0 ? "write" : "read");
  }
  // Menu, prompt, menu: three questions, each answered from the one read.
  EXPECT_EQ(kinds, (std::vector<std::string>{"write", "read", "write", "write"}));
  // Every byte the console accepted has reached the terminal, so none is still held back when the
  // program returns.
  EXPECT_EQ(terminal.console.bytes_written(), terminal.terminal.screen().size());
}

}  // namespace
