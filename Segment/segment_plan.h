// A segment plan: the nine settings of every node of one PLCA segment, each
// node named by its adapter's hardware address, written as TOML:
//
//   [segment]              # what every node gets unless its own entry says otherwise
//   node_count = 3
//
//   [[node]]
//   adapter = "02:00:00:05:00:ab"
//   local_node_id = 0
//
// A setting that neither the node nor [segment] gives is the menu's default.
// Reading and checking are plain functions of the text and of the adapters
// that were listed, so that a plan is judged whole, and before anything is
// sent, without a system behind it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture_library.h"
#include "frame/settings_frame.h"
#include "hardware_address.h"
#include "settings_table.h"
#include "visible_text.h"

class Console;

// One reason the plan is refused. Its parts are kept apart so that what came
// from the plan's file (keys, addresses, the TOML reader's words, which quote
// the file) is shown as outside text, and the rest as the program's own.
struct PlanProblem {
  uint32_t line = 0;     // in the plan's file, from 1; 0 where no line holds it
  uint32_t column = 0;   // given only where the TOML itself is broken
  int node = 0;          // the [[node]] entry, from 1; 0 for none
  bool segment = false;  // the [segment] table's own
  std::string adapter;   // the node's adapter as written (outside)
  std::string key;       // the key it is about (outside), or ""
  std::string what;      // the program's own words
  std::string detail;    // outside words after them, or ""
  std::string help;      // what to write instead, the program's own words, or ""
  // A segment check: the plan can be sent, but the segment it makes may not
  // work as one. Shown as a warning, or refuses the plan where the operator
  // asks for strictness.
  bool warning = false;
};

// Puts problems in the order of their lines in the file; those of the whole
// plan, without a line, last.
void SortPlanProblems(std::vector<PlanProblem>* problems);

// Writes `problem` as one line: "PATH:LINE: node 2 (ADAPTER): KEY: WHAT",
// "warning: " before WHAT for a warning shown as one, and "; help: HELP"
// after it where there is help.
void WritePlanProblem(Console& console, const char* path, const PlanProblem& problem,
                      bool as_warning = false);

// The outside text `text` whole, as a terminal reading `encoding` may show
// it: every byte shown, a NUL as the escape that stands for it, not as the
// end of the text.
std::string ShownOutside(std::string_view text, TextEncoding encoding);
// The same written to `console`.
void WriteOutside(Console& console, std::string_view text);

// Where a node's setting came from.
enum class SettingSource {
  kDefault,  // neither the node nor [segment] gives it
  kSegment,  // [segment] gives it
  kNode,     // the node's own entry gives it
};

struct PlannedSetting {
  int32_t value = 0;
  SettingSource source = SettingSource::kDefault;
  uint32_t line = 0;   // where the value is written; 0 for a default
  bool usable = true;  // false when the value itself was refused
};

struct PlannedNode {
  int number = 0;       // from 1, in the plan's order
  uint32_t line = 0;    // of its [[node]] header
  std::string adapter;  // as written; "" when missing
  uint32_t adapter_line = 0;
  bool has_address = false;  // `adapter` is a well-formed hardware address
  HardwareAddress address{};
  // The USB serial number the node's adapter must have, as written; absent
  // where the plan names none.
  bool has_serial = false;
  std::string serial;
  uint32_t serial_line = 0;
  std::array<PlannedSetting, kSettingCount> settings;

  SettingValues values() const;
};

// More nodes than any segment holds: PLCA's ids run from 0 to 254, each
// held by one node.
constexpr size_t kPlanNodesLimit = 255;

struct SegmentPlan {
  bool valid_toml = false;
  std::vector<PlannedNode> nodes;
  // In the order found; every one of them refuses the plan.
  std::vector<PlanProblem> problems;
  // The segment checks of a plan without problems, in the order of their
  // lines: each marked as a warning.
  std::vector<PlanProblem> warnings;
};

// Reads a plan's text: its TOML, its keys and the values of every node, with
// each problem of the text itself (broken TOML, a text the TOML reader must
// not be given, unknown keys, values that are no integer or do not fit
// their field, a node count of 0, an adapter missing or malformed, no node
// at all, more than kPlanNodesLimit) and of the nodes together (two with
// one adapter or one local node id, an id not below its node count); and,
// where there is none, the segment checks: no node 0 (the coordinator),
// nodes that give different node counts, ids below the node count that no
// node holds.
SegmentPlan ReadSegmentPlan(std::string_view text);

// An adapter as the capture library listed it, with the hardware address
// its label shows the tail of, where the system has one.
struct ListedAdapter {
  const pcap_if_t* device = nullptr;
  bool has_address = false;
  HardwareAddress address{};
  // What the operator knows it by, for the lines that name it.
  std::string interface_name;
  // The serial number of the USB device behind it; empty where it has none.
  std::string usb_serial;
};

// Finds each node's adapter among `listed`: the one adapter whose address is
// the node's. Adds a problem for a node whose address no listed adapter has,
// or more than one has, or whose adapter is on a USB device of another
// serial number than the node names; answers each node's adapter, null where
// there is none (and for a node without an address).
std::vector<const ListedAdapter*> MatchAdapters(const SegmentPlan& plan,
                                                const std::vector<ListedAdapter>& listed,
                                                std::vector<PlanProblem>* problems);

// Reads "02:00:00:05:00:ab" (either letter case): six bytes of two hex
// digits each, separated by colons. False for anything else.
bool ParseHardwareAddress(std::string_view text, HardwareAddress* address);

// "02:00:00:05:00:ab": lower case, two digits a byte, as `ip link` shows it.
std::string HardwareAddressText(const HardwareAddress& address);
