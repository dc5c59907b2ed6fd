/*
 * Puts plan texts through the path an operator sees, from ReadSegmentPlan over MatchAdapters and
 * SortPlanProblems to WritePlanProblem, and compares the lines shown. Cases that differ only in
 * text and expected lines are rows of one table, run by one parameterized test. The tests after it
 * look at what such lines cannot show: where each value came from, which device was matched, the
 * settings table's own keys and ranges, and the reading of addresses. Many rows depend on the
 * addresses in kListed and on the settings' defaults, so a change to either changes what they
 * expect.
 */
#include "segment_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testing/case_label.h"
#include "testing/scripted_console.h"

namespace {

using case_label::operator<<;

// The adapters the capture library lists in most cases: three with an
// address, one without.
struct Listed {
  const char* name;
  const char* address;  // null: the system has none for it
};
// Plans in the table use these addresses in either letter case. The entry without one is there to
// show that a missing address is not compared as six zero bytes: a plan naming 00:00:00:00:00:00
// must match nothing.
const std::vector<Listed> kListed = {
    {"{3}", "02:00:00:05:00:ab"},
    {"{4}", "02:00:00:1c:2d:3e"},
    {"{5}", "02:00:00:00:00:03"},
    {"{6}", nullptr},
};

// The capture library's records for `listed`, kept while the test runs.
class ListedAdapters {
 public:
  // Builds three lists side by side, one entry each for every adapter: the name's characters, the
  // library's record pointing at them, and the ListedAdapter pointing at the record. `usb_serial`
  // is left empty, so each of these adapters counts as reporting no serial number.
  explicit ListedAdapters(const std::vector<Listed>& listed) {
    for (const Listed& entry : listed) {
      // The record's `name` is a plain pointer to characters that can be written to, so it needs a
      // string of its own. Each string has its own allocation: a short string keeps its characters
      // inside itself, and a growing vector of plain strings would move them away from under the
      // pointer.
      names_.push_back(std::make_unique<std::string>(entry.name));
      // make_unique clears the record, so the fields not set here are null or zero.
      auto device = std::make_unique<pcap_if_t>();
      device->name = names_.back()->data();
      ListedAdapter adapter;
      // Taken before the move below; moving the unique_ptr hands over ownership but leaves the
      // record where it is.
      adapter.device = device.get();
      adapter.interface_name = entry.name;
      // The null test must come first, since the parser takes a string_view and none can be made
      // from a null pointer. A badly written address in a row would just make its adapter one
      // without an address.
      adapter.has_address =
          entry.address != nullptr && ParseHardwareAddress(entry.address, &adapter.address);
      devices_.push_back(std::move(device));
      adapters_.push_back(adapter);
    }
  }
  const std::vector<ListedAdapter>& adapters() const { return adapters_; }

 private:
  // `adapters_` points into `devices_`, and those records point into `names_`, so the object must
  // live as long as anything taken from adapters() is used. The unique_ptrs also keep it from
  // being copied, which would leave a copy pointing into the first object.
  std::vector<std::unique_ptr<std::string>> names_;
  std::vector<std::unique_ptr<pcap_if_t>> devices_;
  std::vector<ListedAdapter> adapters_;
};

// Every problem of `text` against `listed`, each as the line it is shown as.
std::vector<std::string> ProblemLines(const std::string& text, const std::vector<Listed>& listed,
                                      std::vector<std::string>* matched = nullptr) {
  // Only `problems` goes into the lines; `plan.warnings` is not looked at. So a single node 0 with
  // the default count of 8 gives no lines, although ids 1 to 7 are held by no node.
  const SegmentPlan plan = ReadSegmentPlan(text);
  std::vector<PlanProblem> problems = plan.problems;
  const ListedAdapters adapters(listed);
  // A text that could not be read has no nodes to match, and `matched` is then left as the caller
  // had it.
  if (plan.valid_toml) {
    const std::vector<const ListedAdapter*> found =
        MatchAdapters(plan, adapters.adapters(), &problems);
    if (matched != nullptr) {
      matched->clear();
      for (const ListedAdapter* adapter : found) {
        matched->push_back(adapter == nullptr ? "(none)" : adapter->device->name);
      }
    }
  }
  SortPlanProblems(&problems);
  std::vector<std::string> lines;
  for (const PlanProblem& problem : problems) {
    // A new console for each problem, so that its screen holds that problem's line and nothing
    // else.
    ScriptedConsole shown;
    WritePlanProblem(shown.console, "plan.toml", problem);
    lines.push_back(shown.screen());
  }
  return lines;
}

// The example of the operator's guide: two nodes, the count and a timer
// shared, one node with its own burst count.
const char kGoodPlan[] =
    "# The segment under the lab bench.\n"
    "[segment]              # what every node gets unless its own entry says otherwise\n"
    "node_count = 3\n"
    "burst_timer = 100\n"
    "\n"
    "[[node]]\n"
    "adapter = \"02:00:00:05:00:ab\"   # as `ip link` shows it\n"
    "local_node_id = 0               # the coordinator\n"
    "\n"
    "[[node]]\n"
    "adapter = \"02:00:00:1C:2D:3E\"\n"
    "local_node_id = 1\n"
    "burst_count = 2\n"
    "status_report_interval = 65535\n"
    "plca_enable = 0\n";

const char kNode1[] = "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nlocal_node_id = 0\n";

// One plan and the lines it must give; no lines means that the plan is accepted.
struct PlanCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters and
  // digits.
  const char* label;
  std::string text;
  std::vector<std::string> problems;  // a line ending in "..." is matched up to there
  // Rows that leave this out use kListed, while a row ending in {} has no adapters at all. kListed
  // must stay defined above the table: both are filled at start-up, in the order they stand in
  // this file.
  std::vector<Listed> listed = kListed;
};

// Lines and columns are counted from 1 in the text of the row. In "node_count = = 3" the second
// equals sign is the 14th character, hence 2:14. In "a = [[[[[[[[[1" the first bracket is at
// column 5 and the ninth, one more than the 8 levels allowed, at column 13. After changing a row's
// text, count again, since an added line shifts every number behind it.
const PlanCase kPlanCases[] = {
    {"GoodPlan", kGoodPlan, {}},
    {"OneNodeAlone", kNode1, {}},
    {"EveryKeyOnceInTheMenusOrder",
     "[[node]]\nadapter = \"02:00:00:00:00:03\"\nplca_enable = 1\nlocal_node_id = 4\n"
     "node_count = 5\nburst_count = 255\nburst_timer = 0\ntransmit_opportunity_timer = 255\n"
     "test_mode = 4\nstatus_report_interval = 0\nscope_trigger = 5\n",
     {}},
    // The TOML itself.
    {"BrokenToml", "[segment]\nnode_count = = 3\n", {"plan.toml:2:14: not valid TOML: ..."}},
    {"KeyTwice",
     "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nburst_timer = 1\nburst_timer = 2\n",
     {"plan.toml:4:15: not valid TOML: ..."}},
    {"UnclosedString", "[[node]]\nadapter = \"02:00:00:05:00:ab\n", {"plan.toml:2:..."}},
    // Keys.
    {"MisspeltKeyInNode",
     std::string(kNode1) + "burst_timr = 100\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): burst_timr: unknown key\n"}},
    {"MisspeltKeyInSegment",
     "[segment]\nnode_cont = 3\n" + std::string(kNode1),
     {"plan.toml:2: [segment]: node_cont: unknown key\n"}},
    {"SettingOutsideAnyTable",
     "node_count = 3\n" + std::string(kNode1),
     {"plan.toml:1: node_count: belongs in [segment] or in a [[node]]\n"}},
    {"UnknownTable",
     "[segments]\nnode_count = 3\n" + std::string(kNode1),
     {"plan.toml:1: segments: unknown key (a plan holds [segment] and [[node]] only)\n"}},
    {"NodeTableInsideNode",
     std::string(kNode1) + "[node.extra]\nburst_count = 1\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): extra: unknown key\n"}},
    {"SegmentNotATable",
     "segment = 3\n" + std::string(kNode1),
     {"plan.toml:1: segment: not a table: [segment]\n"}},
    {"NodeAsOneTable",
     "[node]\nadapter = \"02:00:00:05:00:ab\"\n",
     {"plan.toml:1: node: not a list of tables: [[node]]\n",
      "plan.toml: no [[node]]: the plan names no adapter to set\n"}},
    {"AdapterInSegment",
     "[segment]\nadapter = \"02:00:00:05:00:ab\"\n" + std::string(kNode1),
     {"plan.toml:2: [segment]: adapter: belongs in each [[node]], not in [segment]\n"}},
    {"KeyWithControlCharactersShownEscaped",
     std::string(kNode1) + "\"burst\\u001b[2Jtimer\" = 1\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): burst\\x1b[2Jtimer: unknown key\n"}},
    // Values.
    {"TextNotInteger",
     std::string(kNode1) + "burst_timer = \"100\"\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): burst_timer: not an integer (0 to 255)\n"}},
    {"FloatNotInteger",
     std::string(kNode1) + "burst_timer = 100.0\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): burst_timer: not an integer (0 to 255)\n"}},
    {"BooleanNotInteger",
     std::string(kNode1) + "plca_enable = true\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): plca_enable: not an integer (0 to 1)\n"}},
    {"PlcaEnableTwo",
     std::string(kNode1) + "plca_enable = 2\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): plca_enable: 2 does not fit its field "
      "(0 to 1)\n"}},
    {"NegativeValue",
     std::string(kNode1) + "scope_trigger = -1\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): scope_trigger: -1 does not fit its field "
      "(0 to 255)\n"}},
    {"ByteFieldTooSmallFor256",
     "[segment]\nburst_count = 256\n" + std::string(kNode1),
     {"plan.toml:2: [segment]: burst_count: 256 does not fit its field (0 to 255)\n"}},
    {"IntervalTooLarge",
     std::string(kNode1) + "status_report_interval = 65536\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): status_report_interval: 65536 does not fit "
      "its field (0 to 65535)\n"}},
    {"HugeValue",
     std::string(kNode1) + "burst_timer = 9223372036854775807\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): burst_timer: 9223372036854775807 does not "
      "fit its field (0 to 255)\n"}},
    {"NodeCountZeroInSegment",
     "[segment]\nnode_count = 0\n" + std::string(kNode1),
     {"plan.toml:2: [segment]: node_count: 0 nodes: a segment has at least one node\n"}},
    {"NodeCountZeroInNode",
     std::string(kNode1) + "node_count = 0\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): node_count: 0 nodes: a segment has at least "
      "one node\n"}},
    // Nodes together.
    {"IdNotBelowCount",
     "[segment]\nnode_count = 2\n[[node]]\nadapter = \"02:00:00:05:00:ab\"\nlocal_node_id = 2\n",
     {"plan.toml:5: node 1 (02:00:00:05:00:ab): local_node_id: 2 is not below node_count 2\n"}},
    {"IdNotBelowTheDefaultCount",
     "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nlocal_node_id = 8\n",
     {"plan.toml:3: node 1 (02:00:00:05:00:ab): local_node_id: 8 is not below node_count 8 "
      "(the default)\n"}},
    {"TwoNodesOneId",
     "[segment]\nnode_count = 4\n" + std::string(kNode1) +
         "[[node]]\nadapter = \"02:00:00:1c:2d:3e\"\nlocal_node_id = 0\n",
     {"plan.toml:8: node 2 (02:00:00:1c:2d:3e): local_node_id: 0 is also node 1's\n"}},
    {"TwoNodesOneDefaultId",
     "[[node]]\nadapter = \"02:00:00:05:00:ab\"\n[[node]]\nadapter = \"02:00:00:1c:2d:3e\"\n",
     {"plan.toml:3: node 2 (02:00:00:1c:2d:3e): local_node_id: 0 (the default) is also "
      "node 1's\n"}},
    {"IdOfTheSegmentForTwoNodes",
     "[segment]\nlocal_node_id = 1\n[[node]]\nadapter = \"02:00:00:05:00:ab\"\n"
     "[[node]]\nadapter = \"02:00:00:1c:2d:3e\"\n",
     {"plan.toml:2: node 2 (02:00:00:1c:2d:3e): local_node_id: 1 is also node 1's\n"}},
    {"TwoNodesOneAdapter",
     std::string(kNode1) + "[[node]]\nadapter = \"02:00:00:05:00:AB\"\nlocal_node_id = 1\n",
     {"plan.toml:5: node 2 (02:00:00:05:00:AB): adapter: also node 1's adapter\n"}},
    // Adapters.
    {"AdapterMissing",
     std::string(kNode1) + "[[node]]\nlocal_node_id = 1\n",
     {"plan.toml:4: node 2: adapter: missing: each node names its adapter's hardware "
      "address\n"}},
    {"AdapterNotText",
     "[[node]]\nadapter = 5\n",
     {"plan.toml:2: node 1: adapter: not a hardware address in quotes (as "
      "\"02:00:00:05:00:ab\")\n"}},
    {"AddressTooShort",
     "[[node]]\nadapter = \"02:00:00:05:00\"\n",
     {"plan.toml:2: node 1 (02:00:00:05:00): adapter: not a hardware address (six bytes in "
      "hex, as 02:00:00:05:00:ab)\n"}},
    {"AddressWithDashes",
     "[[node]]\nadapter = \"02-00-00-05-00-ab\"\n",
     {"plan.toml:2: node 1 (02-00-00-05-00-ab): adapter: not a hardware address (six bytes "
      "in hex, as 02:00:00:05:00:ab)\n"}},
    {"AddressAsTheLabelShowsIt",
     "[[node]]\nadapter = \"5:0:ab\"\n",
     {"plan.toml:2: node 1 (5:0:ab): adapter: not a hardware address (six bytes in hex, as "
      "02:00:00:05:00:ab)\n"}},
    {"AddressWithEscapeShownEscaped",
     "[[node]]\nadapter = \"\\u001b]0;x\\u0007\"\n",
     {"plan.toml:2: node 1 (\\x1b]0;x\\x07): adapter: not a hardware address (six bytes in "
      "hex, as 02:00:00:05:00:ab)\n"}},
    {"AdapterNotListed",
     "[[node]]\nadapter = \"02:00:00:99:99:99\"\n",
     {"plan.toml:2: node 1 (02:00:00:99:99:99): adapter: no listed adapter has this "
      "address\n"}},
    {"AdapterListedTwice",
     kNode1,
     {"plan.toml:2: node 1 (02:00:00:05:00:ab): adapter: 2 listed adapters have this "
      "address: {3}, {7}\n"},
     {{"{3}", "02:00:00:05:00:ab"}, {"{4}", "02:00:00:1c:2d:3e"}, {"{7}", "02:00:00:05:00:ab"}}},
    {"NoAdapterListedAtAll",
     kNode1,
     {"plan.toml:2: node 1 (02:00:00:05:00:ab): adapter: no listed adapter has this "
      "address\n"},
     {}},
    {"ListedWithoutAddressMatchesNothing",
     "[[node]]\nadapter = \"00:00:00:00:00:00\"\n",
     {"plan.toml:2: node 1 (00:00:00:00:00:00): adapter: no listed adapter has this "
      "address\n"}},
    // Texts the TOML reader must not be given.
    {"NotAsciiInAKeyOutsideQuotes",
     "caf\xc3\xa9 = 1\n",
     {"plan.toml:1:4: not valid TOML: a character that is not ASCII outside quotes: \xc3\xa9; "
      "help: keys and values outside quotes are ASCII; text goes in quotes\n"}},
    {"NotAsciiInAValue",
     "[segment]\nburst_timer = 1\xc2\xb2\n",
     {"plan.toml:2:16: not valid TOML: a character that is not ASCII outside quotes: \xc2\xb2; "
      "help: keys and values outside quotes are ASCII; text goes in quotes\n"}},
    {"NotAsciiInQuotesAndCommentsIsText",
     "# caf\xc3\xa9\n[[node]]\nadapter = \"02:00:00:05:00:ab\" # 1\xc2\xb2\n\"caf\xc3\xa9\" = 1\n",
     {"plan.toml:4: node 1 (02:00:00:05:00:ab): caf\xc3\xa9: unknown key\n"}},
    {"StarInATableHeader",
     "[*]\n",
     {"plan.toml:1:2: not valid TOML: a table's name in [ ] starts with a letter, digit, _, - "
      "or a quote; help: write it as [segment] or [[node]]\n"}},
    {"StarInAKey",
     "[segment]\nnode*count = 1\n",
     {"plan.toml:2:5: not valid TOML: a character TOML has only in quotes or comments: *; "
      "help: keys are letters, digits, _ and -; text goes in quotes\n"}},
    {"ControlByteOutsideQuotesShownEscaped",
     "[segment]\nnode_count\x1b = 1\n",
     {"plan.toml:2:11: not valid TOML: a character TOML has only in quotes or comments: "
      "\\x1b; help: keys are letters, digits, _ and -; text goes in quotes\n"}},
    {"MultiLineStringsHoldAnyText",
     "[segment]\nx = '''\n[*]\xc3\xa9\n'''\ny = \"\"\"\n\\\"\"\"[*]\xc3\xa9\"\"\"\"\"\n",
     {"plan.toml:2: [segment]: x: unknown key\n", "plan.toml:5: [segment]: y: unknown key\n",
      "plan.toml: no [[node]]: the plan names no adapter to set\n"}},
    {"DottedKeyDeeperThanAnyPlan",
     "a" +
         [] {
           // Makes a key of 150001 parts. The k-th dot stands at column 2k, so the 17th, the first
           // beyond the 16 allowed, is at column 34, which is where the expected line points,
           // however many dots follow it.
           std::string dots;
           for (int part = 0; part < 150000; ++part) dots += ".a";
           return dots;
         }() +
         " = 1\n",
     {"plan.toml:1:34: nested deeper than any plan: more than 16 dots on one line outside "
      "quotes\n"}},
    {"ArraysDeeperThanAnyPlan",
     "a = [[[[[[[[[1]]]]]]]]]\n",
     {"plan.toml:1:13: nested deeper than any plan: more than 8 levels of [ and {\n"}},
    {"ByteOrderMarkAndWindowsLineEnds",
     "\xef\xbb\xbf[[node]]\r\nadapter = \"02:00:00:05:00:ab\"\r\nlocal_node_id = 0\r\n",
     {}},
    // Messages that help.
    {"AddressWithoutQuotes",
     "[[node]]\nadapter = 02:00:00:05:00:ab\n",
     {"plan.toml:2:11: not valid TOML: a hardware address outside quotes; help: write it in "
      "quotes, as adapter = \"02:00:00:05:00:ab\"\n"}},
    {"DateOutsideQuotes",
     "[segment]\nnode_count = 1979-05-27T07:32:00Z\n",
     {"plan.toml:2:14: not a value a plan has, outside quotes: 1979-05-27T07:32:00Z; help: a "
      "plan's values are integers; an address or a serial number goes in quotes\n"}},
    {"DateWithoutItsTime",
     "[segment]\nnode_count = 1979-07-25T:7:32\n",
     {"plan.toml:2:14: not a value a plan has, outside quotes: 1979-07-25T:7:32; help: a "
      "plan's values are integers; an address or a serial number goes in quotes\n"}},
    {"ValueRunsIntoAQuote",
     "[segment]\nnode_count = 2\"x\xcf\xbb\n",
     {"plan.toml:2:15: not valid TOML: a value runs into what follows it: \"; help: put a "
      "blank, a comma or the line's end after a value\n"}},
    {"BracketOfTheWrongKind",
     "[segment]\nx = [1, }\n",
     {"plan.toml:2:9: not valid TOML: a closing bracket of the wrong kind: }; help: close it "
      "with ]\n"}},
    {"TableNameStartsAsNoKey",
     "[#[node]]\n",
     {"plan.toml:1:2: not valid TOML: a table's name in [ ] starts with a letter, digit, _, - "
      "or a quote; help: write it as [segment] or [[node]]\n"}},
    {"NulInAKeyShownWhole",
     "[[node]]\nadapter = \"02:00:00:05:00:ab\"\n\"burst_timer\\u0000x\" = 1\n",
     {"plan.toml:3: node 1 (02:00:00:05:00:ab): burst_timer\\x00x: unknown key\n"}},
    {"NodeCountRangeStartsAtOne",
     "[segment]\nnode_count = 256\n[[node]]\nadapter = \"02:00:00:05:00:ab\"\n",
     {"plan.toml:2: [segment]: node_count: 256 does not fit its field (1 to 255)\n"}},
    // A node's USB serial number.
    {"SerialInSegment",
     "[segment]\nserial = \"OX-0001\"\n[[node]]\nadapter = \"02:00:00:05:00:ab\"\n",
     {"plan.toml:2: [segment]: serial: belongs in each [[node]], not in [segment]\n"}},
    {"SerialNotText",
     "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nserial = 1\n",
     {"plan.toml:3: node 1 (02:00:00:05:00:ab): serial: not a serial number in quotes (as the "
      "adapter's USB device reports it; the dry run shows it)\n"}},
    {"MoreNodesThanASegmentHolds",
     [] {
       // 256 headers are one more than kPlanNodesLimit. None of them names an adapter, yet no line
       // about a missing adapter is expected, because a list that is too long is dropped before
       // its entries are read.
       std::string nodes;
       for (int node = 0; node < 256; ++node) nodes += "[[node]]\n";
       return nodes;
     }(),
     {"plan.toml:1: node: 256 [[node]] entries: a segment holds at most 255 nodes (ids 0 to "
      "254)\n",
      "plan.toml: no [[node]]: the plan names no adapter to set\n"}},
    // The plan as a whole.
    {"EmptyFile", "", {"plan.toml: no [[node]]: the plan names no adapter to set\n"}},
    {"SegmentWithoutNodes",
     "[segment]\nnode_count = 3\n",
     {"plan.toml: no [[node]]: the plan names no adapter to set\n"}},
    {"EveryProblemInTheOrderOfItsLine",
     "[segment]\nnode_count = 2\nburst_timr = 1\n"
     "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nlocal_node_id = 2\n"
     "[[node]]\nadapter = \"02:00:00:05:00:ab\"\nplca_enable = 7\n"
     "[[node]]\nadapter = \"02:00:00:12:34:56\"\nlocal_node_id = 1\n",
     {"plan.toml:3: [segment]: burst_timr: unknown key\n",
      "plan.toml:6: node 1 (02:00:00:05:00:ab): local_node_id: 2 is not below node_count 2\n",
      "plan.toml:8: node 2 (02:00:00:05:00:ab): adapter: also node 1's adapter\n",
      // One line each, cut to fit the page: the parentheses say it is one.
      ("plan.toml:9: node 2 (02:00:00:05:00:ab): plca_enable: 7 does not fit its field "
       "(0 to 1)\n"),
      ("plan.toml:11: node 3 (02:00:00:12:34:56): adapter: no listed adapter has this "
       "address\n")}},
};

// Holds no state of its own; it ties the table's rows to the test below.
class SegmentPlanCases : public testing::TestWithParam<PlanCase> {};

// Covers accepted plans too: their rows expect no lines, so the count alone decides and the loop
// has nothing to do.
TEST_P(SegmentPlanCases, RefusedWithOneLinePerProblem) {
  const PlanCase& row = GetParam();
  const std::vector<std::string> lines = ProblemLines(row.text, row.listed);
  // Has to stop the test, not just note the failure, because the loop uses one index for both
  // lists. The lines that did come are printed to show which one is missing or extra.
  ASSERT_EQ(lines.size(), row.problems.size()) << testing::PrintToString(lines);
  for (size_t at = 0; at < lines.size(); ++at) {
    const std::string& wanted = row.problems[at];
    // The size is tested first because it is unsigned: for a text of two characters, 2 - 3 would
    // wrap round to a huge number. For "plan.toml:2:..." `dots` is 12, so just "plan.toml:2:" is
    // compared.
    const size_t dots = wanted.size() >= 3 ? wanted.size() - 3 : 0;
    if (wanted.size() >= 3 && wanted.compare(dots, 3, "...") == 0) {
      EXPECT_EQ(lines[at].substr(0, dots), wanted.substr(0, dots)) << lines[at];
      EXPECT_EQ(lines[at].back(), '\n') << lines[at];
      // The first line break must also be the last character. This holds the open-ended rows to a
      // single line, although the rest of their words is not checked.
      EXPECT_EQ(lines[at].find('\n'), lines[at].size() - 1) << lines[at];
    } else {
      // The line break at the end is part of the expected text here, so a missing or doubled one
      // fails.
      EXPECT_EQ(lines[at], wanted);
    }
  }
}

// Makes one test of each row, named by its label, so a single case can be picked with a filter, as
// in Plans/SegmentPlanCases.RefusedWithOneLinePerProblem/BrokenToml.
INSTANTIATE_TEST_SUITE_P(Plans, SegmentPlanCases, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

TEST(SegmentPlan, NodeOverSegmentOverDefault) {
  const SegmentPlan plan = ReadSegmentPlan(kGoodPlan);
  // Both checks stop the test on failure, since the nodes are reached by index below.
  ASSERT_TRUE(plan.problems.empty());
  ASSERT_EQ(plan.nodes.size(), 2u);
  // The values stand in the menu's order. The first node writes only its id, 0; the count 3 and
  // the burst timer 100 come from [segment], and the rest, such as 32 for the transmit opportunity
  // timer, are defaults. The second node adds its own plca_enable 0, id 1, burst count 2 and
  // interval 65535.
  const SettingValues first = {1, 0, 3, 0, 100, 32, 0, 0, 0};
  const SettingValues second = {0, 1, 3, 2, 100, 32, 0, 65535, 0};
  EXPECT_EQ(plan.nodes[0].values(), first);
  EXPECT_EQ(plan.nodes[1].values(), second);
  EXPECT_EQ(plan.nodes[0].settings[NodeCount].source, SettingSource::kSegment);
  EXPECT_EQ(plan.nodes[0].settings[NodeCount].line, 3u);
  EXPECT_EQ(plan.nodes[1].settings[BurstCount].source, SettingSource::kNode);
  EXPECT_EQ(plan.nodes[1].settings[ScopeTrigger].source, SettingSource::kDefault);
  // The text as written keeps its capitals, for showing it back to the operator; the address read
  // from it is written in lower case.
  EXPECT_EQ(plan.nodes[1].adapter, "02:00:00:1C:2D:3E");
  EXPECT_EQ(HardwareAddressText(plan.nodes[1].address), "02:00:00:1c:2d:3e");
  EXPECT_EQ(plan.nodes[0].line, 6u);
  EXPECT_EQ(plan.nodes[1].adapter_line, 11u);
}

TEST(SegmentPlan, AdaptersMatchedByTheirWholeAddress) {
  std::vector<std::string> matched;
  EXPECT_TRUE(ProblemLines(kGoodPlan, kListed, &matched).empty());
  // The plan writes the second address in capitals and the list has it in lower case, so this
  // match also shows that letter case plays no part.
  EXPECT_EQ(matched, (std::vector<std::string>{"{3}", "{4}"}));
  // The same last three bytes as a listed adapter's are not its address.
  EXPECT_EQ(ProblemLines("[[node]]\nadapter = \"12:00:00:05:00:ab\"\n", kListed).size(), 1u);
}

// The plan's keys and ranges are the settings table's own, in the menu's order.
TEST(SegmentPlan, KeysAndRangesComeFromTheSettingsTable) {
  // Written out here instead of taken from the table, so that a renamed key or a changed order
  // fails the test. Plans already written depend on these names.
  const char* const keys[] = {"plca_enable",  "local_node_id",
                              "node_count",   "burst_count",
                              "burst_timer",  "transmit_opportunity_timer",
                              "test_mode",    "status_report_interval",
                              "scope_trigger"};
  for (int index = 0; index < kSettingCount; ++index) {
    const SettingDefinition& definition = kSettingDefinitions[index];
    // Compares the characters; EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(definition.plan_key, keys[index]);
    EXPECT_EQ(definition.minimum, 0);
    EXPECT_EQ(definition.maximum, index == PlcaEnable             ? 1
                                  : index == StatusReportInterval ? 65535
                                                                  : 255);
    const std::string node = "[[node]]\nadapter = \"02:00:00:05:00:ab\"\n";
    // Each setting is tried at its highest value, except local_node_id: 255 fits the field but is
    // not below the default node_count of 8, so 7 is the highest id that passes here. A node_count
    // of 255 leaves many ids unheld, but that is only a warning and gives no line.
    const std::string at_most = node + keys[index] + " = " +
                                std::to_string(index == LocalNodeId ? 7 : definition.maximum) +
                                "\n";
    EXPECT_TRUE(ProblemLines(at_most, kListed).empty()) << at_most;
    // One above the maximum must give exactly one line. For local_node_id = 256 this also shows
    // that a refused id is not held against the node count as well, and for node_count = 256 that
    // a refused count is not used to judge the id.
    const std::string above =
        node + keys[index] + " = " + std::to_string(definition.maximum + 1) + "\n";
    EXPECT_EQ(ProblemLines(above, kListed).size(), 1u) << above;
  }
}

TEST(HardwareAddressText, ReadsAndWritesIpLinksForm) {
  HardwareAddress address{};
  ASSERT_TRUE(ParseHardwareAddress("0A:1b:2C:3d:4E:ff", &address));
  EXPECT_EQ(HardwareAddressText(address), "0a:1b:2c:3d:4e:ff");
  // The wrong lengths are the empty text, the one of five bytes and the one with a colon at the
  // end. The others have the right 17 characters and fail inside: at the last digit, at a
  // separator, at a colon where the first byte's second digit belongs, and at a leading blank.
  for (const char* bad : {"", "0a:1b:2c:3d:4e", "0a:1b:2c:3d:4e:ff:", "0a:1b:2c:3d:4e:fg",
                          "0a-1b-2c-3d-4e-ff", "a:1b:2c:3d:4e:ff0", " 0a:1b:2c:3d:4e:f"}) {
    // Starts with a value that no input here contains, so that any writing would show. The case
    // ending in "fg" matters most: five bytes have been read by the time it fails, and the first
    // one must still be 9.
    HardwareAddress untouched = {{9, 9, 9, 9, 9, 9}};
    EXPECT_FALSE(ParseHardwareAddress(bad, &untouched)) << bad;
    EXPECT_EQ(untouched.bytes[0], 9) << bad;
  }
}

}  // namespace
