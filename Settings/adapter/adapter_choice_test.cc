/*
 * Runs ChooseAdapter against a scripted device list, address table and operator input, then
 * compares its result, the screen text and the globals it settles. The parameterized cases go
 * through Choose, which makes one call and copies the selected name and AdapterLabel into a
 * Choice, because the next call overwrites both globals. Separate tests cover a failed listing,
 * the exact label text and when addresses are looked up.
 */
#include "adapter/adapter_choice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/case_label.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_platform.h"
#include "testing/scripted_console.h"
#include "testing/transcript.h"

namespace {

using case_label::operator<<;

using transcript::ChoiceLabel;
using transcript::kSelectAdapter;
using transcript::ListLabel;

// Written out here rather than taken from adapter_rule.h, so that changing the text there makes
// the cases below fail.
const char kRndis[] = "Remote NDIS based Internet Sharing Device";

struct Choice {
  AdapterChoice result;
  std::string output;
  std::string selected;  // name of the selected device, "" for none
  std::string label;
};

// Devices named "{n}" whose interface has an address ending in 0n:0n:0n.
Choice Choose(const std::vector<FakeDevice>& devices, const std::string& input) {
  FakeCaptureLibrary library(devices);
  FakePlatform fake;
  for (const FakeDevice& device : devices) {
    // The digit after the brace becomes the tail: "{4}" gives '4' - '0' = 4 and the label 4:4:4.
    // This holds for one-digit names only.
    const uint8_t tail = static_cast<uint8_t>(device.name.size() > 1 ? device.name[1] - '0' : 0);
    fake.addresses[device.name] = {{0x02, 0x00, 0x00, tail, tail, tail}};
  }
  ScriptedConsole terminal(input);
  Choice choice;
  choice.result = ChooseAdapter(library.entry_points(), fake, terminal.console);
  choice.output = terminal.screen();
  choice.selected = SelectedAdapter == nullptr ? "" : SelectedAdapter->name;
  choice.label = AdapterLabel;
  EXPECT_EQ(library.listing_sources, std::vector<std::string>{"rpcap://"});
  // Exactly one library call: the list is not released, since SelectedAdapter points into it.
  EXPECT_EQ(library.calls(), std::vector<std::string>{"findalldevs"});
  return choice;
}

std::string Line(int number, const std::string& tail) {
  return std::to_string(number) + ": " + ListLabel(tail) + "\n";
}

TEST(AdapterChoice, ListFailureLeavesNothing) {
  FakeCaptureLibrary library({{"{1}", "VardolinPelorn"}});
  library.findalldevs_result = -1;
  FakePlatform fake;
  ScriptedConsole terminal;
  // The -1 makes ChooseAdapter return before it prints, and after it has cleared SelectedAdapter,
  // so a device left by an earlier test cannot remain.
  EXPECT_EQ(ChooseAdapter(library.entry_points(), fake, terminal.console),
            AdapterChoice::kListUnreadable);
  EXPECT_EQ(terminal.screen(), "");
  EXPECT_EQ(SelectedAdapter, nullptr);
}

// Any result but -1 counts as success.
TEST(AdapterChoice, PositiveListingResultCountsAsSuccess) {
  FakeCaptureLibrary library({{"{1}", "VardolinPelorn"}});
  library.findalldevs_result = 3;
  FakePlatform fake;
  fake.addresses["{1}"] = {{2, 0, 0, 1, 1, 1}};
  ScriptedConsole terminal;
  EXPECT_EQ(ChooseAdapter(library.entry_points(), fake, terminal.console), AdapterChoice::kChosen);
}

struct ChoiceCase {
  const char* label;
  std::vector<FakeDevice> devices;
  std::string input;
  AdapterChoice result;
  std::string output;
  // Checked for every result. At end of input it is the last listed adapter, because the listing
  // loop has already selected each match in turn.
  std::string selected;
  std::string adapter_label;
};

class ChooseAdapterCase : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseAdapterCase, ListsCountsAndSelects) {
  const ChoiceCase& c = GetParam();
  const Choice choice = Choose(c.devices, c.input);
  EXPECT_EQ(choice.result, c.result);
  EXPECT_EQ(choice.output, c.output);
  EXPECT_EQ(choice.selected, c.selected);
  // ChooseAdapter does not clear AdapterLabel, so without a match it can still hold an earlier
  // case's text, and at end of input it holds the last list label.
  if (c.result == AdapterChoice::kChosen) {
    EXPECT_EQ(choice.label, c.adapter_label);
  }
}

// Five devices of which three match, so a number counts adapters and not list positions: answer 2
// means "{2}", the third device, and not "{7}", the second. "{3}" has text on both sides of the
// matching words, which may stand anywhere in the description.
const std::vector<FakeDevice> kThree = {
    {"{1}", "VardolinPelorn 10BASE-T1S"},
    {"{7}", "Intel Ethernet"},
    {"{2}", kRndis},
    {"{8}", "", false},
    {"{3}", std::string("USB ") + kRndis + " #2"},
};
const std::string kThreeListed = Line(1, "1:1:1") + Line(2, "2:2:2") + Line(3, "3:3:3");

// The count starts at 1, so the answers 0, 4 and -1 meet no adapter among three; "{3}" stays
// selected and keeps its list label, blanks included, while a matching answer rewrites the label
// in the choice form. A lone match asks nothing, so the "2" in its input goes unread. "two" is
// refused and the question is printed again, but "x" without a line end meets the end of input
// within the same read, so the question appears once.
INSTANTIATE_TEST_SUITE_P(
    Lists, ChooseAdapterCase,
    testing::Values(
        ChoiceCase{"EmptyList", {}, "", AdapterChoice::kNoAdapter, "", "", ""},
        ChoiceCase{"NoneMatches",
                   {{"{1}", "Intel"},
                    {"{2}", "vardolinpelorn"},
                    {"{3}", "", false},
                    {"{4}", "REMOTE NDIS BASED INTERNET SHARING DEVICE"}},
                   "",
                   AdapterChoice::kNoAdapter,
                   "",
                   "",
                   ""},
        ChoiceCase{"OneAmongOthersIsChosenWithoutAQuestion",
                   {{"{1}", "Intel"}, {"{4}", "my VardolinPelorn adapter"}, {"{5}", "lo"}},
                   "2\n",
                   AdapterChoice::kChosen,
                   Line(1, "4:4:4"),
                   "{4}",
                   ListLabel("4:4:4")},
        ChoiceCase{"BothMatchStringsCountOnce",
                   {{"{6}", std::string(kRndis) + " VardolinPelorn"}},
                   "",
                   AdapterChoice::kChosen,
                   Line(1, "6:6:6"),
                   "{6}",
                   ListLabel("6:6:6")},
        ChoiceCase{"ChooseSecond", kThree, "2\n", AdapterChoice::kChosen,
                   kThreeListed + kSelectAdapter, "{2}", ChoiceLabel("2:2:2")},
        ChoiceCase{"ChooseThird", kThree, "3\n", AdapterChoice::kChosen,
                   kThreeListed + kSelectAdapter, "{3}", ChoiceLabel("3:3:3")},
        ChoiceCase{"ChooseFirstWithPlusSign", kThree, "+1\n", AdapterChoice::kChosen,
                   kThreeListed + kSelectAdapter, "{1}", ChoiceLabel("1:1:1")},
        ChoiceCase{"ZeroKeepsTheLastListed", kThree, "0\n", AdapterChoice::kChosen,
                   kThreeListed + kSelectAdapter, "{3}", ListLabel("3:3:3")},
        ChoiceCase{"FourKeepsTheLastListed", kThree, "4\n", AdapterChoice::kChosen,
                   kThreeListed + kSelectAdapter, "{3}", ListLabel("3:3:3")},
        ChoiceCase{"MinusOneKeepsTheLastListed", kThree, "-1\n", AdapterChoice::kChosen,
                   kThreeListed + kSelectAdapter, "{3}", ListLabel("3:3:3")},
        ChoiceCase{"NotANumberAsksAgain", kThree, "two\n2\n", AdapterChoice::kChosen,
                   kThreeListed + kSelectAdapter + kSelectAdapter, "{2}", ChoiceLabel("2:2:2")},
        ChoiceCase{"EndOfInputAtTheQuestion", kThree, "", AdapterChoice::kEndOfInput,
                   kThreeListed + kSelectAdapter, "{3}", ""},
        ChoiceCase{"EndOfInputAfterBadAnswer", kThree, "x", AdapterChoice::kEndOfInput,
                   kThreeListed + kSelectAdapter, "{3}", ""}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(AdapterChoice, LabelShowsAddressTailInLowerCaseHexWithoutLeadingZeros) {
  FakeCaptureLibrary library({{"{x}", "VardolinPelorn"}});
  FakePlatform fake;
  fake.addresses["{x}"] = {{0x02, 0x00, 0x00, 0x05, 0x00, 0xab}};
  ScriptedConsole terminal;
  ASSERT_EQ(ChooseAdapter(library.entry_points(), fake, terminal.console), AdapterChoice::kChosen);
  // Spelled out instead of built with ListLabel, so the colour codes and blanks are checked
  // independently of that helper. Bytes 05 00 ab print as 5:0:ab.
  EXPECT_EQ(terminal.screen(), "1: \x1b[1;32m OXA-Pelorn \x1b[0m\x1b[1;33m 5:0:ab \x1b[0m\n");
}

// An address that cannot be found shows as zeros, not as the bytes of an
// earlier adapter's lookup.
TEST(AdapterChoice, UnknownAddressShowsZerosEvenAfterAKnownOne) {
  // "{y}" gets no address and is listed after "{x}", so a buffer shared between lookups would show
  // 5:0:ab again.
  FakeCaptureLibrary library({{"{x}", "VardolinPelorn"}, {"{y}", "VardolinPelorn"}});
  FakePlatform fake;
  fake.addresses["{x}"] = {{0x02, 0x00, 0x00, 0x05, 0x00, 0xab}};
  ScriptedConsole terminal("2\n");
  ASSERT_EQ(ChooseAdapter(library.entry_points(), fake, terminal.console), AdapterChoice::kChosen);
  EXPECT_EQ(terminal.screen(), Line(1, "5:0:ab") + Line(2, "0:0:0") + kSelectAdapter);
  EXPECT_EQ(std::string(AdapterLabel), ChoiceLabel("0:0:0"));
}

// Each listed adapter is looked up once, and the chosen one again.
TEST(AdapterChoice, AddressesAreReadFreshForTheChoice) {
  FakeCaptureLibrary library(kThree);
  FakePlatform fake;
  fake.addresses["{1}"] = {{2, 0, 0, 1, 1, 1}};
  fake.addresses["{2}"] = {{2, 0, 0, 2, 2, 2}};
  ScriptedConsole terminal("2\n");
  ASSERT_EQ(ChooseAdapter(library.entry_points(), fake, terminal.console), AdapterChoice::kChosen);
  // The first three lookups label the list and the last one labels the choice. "{7}" and "{8}" are
  // absent because only matching devices are labelled, while "{3}" is looked up although it has no
  // address here.
  EXPECT_EQ(fake.address_lookups, (std::vector<std::string>{"{1}", "{2}", "{3}", "{2}"}));
}

}  // namespace
