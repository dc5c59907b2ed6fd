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
};

// Puts problems in the order of their lines in the file; those of the whole
// plan, without a line, last.
void SortPlanProblems(std::vector<PlanProblem>* problems);

// Writes `problem` as one line: "PATH:LINE: node 2 (ADAPTER): KEY: WHAT".
void WritePlanProblem(Console& console, const char* path, const PlanProblem& problem);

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
  std::array<PlannedSetting, kSettingCount> settings;

  SettingValues values() const;
};

struct SegmentPlan {
  bool valid_toml = false;
  std::vector<PlannedNode> nodes;
  // In the order found; every one of them refuses the plan.
  std::vector<PlanProblem> problems;
};

// Reads a plan's text: its TOML, its keys and the values of every node, with
// each problem of the text itself (broken TOML, unknown keys, values that
// are no integer or do not fit their field, a node count of 0, an adapter
// missing or malformed, no node at all) and of the nodes together (two with
// one adapter or one local node id, an id not below its node count).
SegmentPlan ReadSegmentPlan(std::string_view text);

// An adapter as the capture library listed it, with the hardware address
// its label shows the tail of, where the system has one.
struct ListedAdapter {
  const pcap_if_t* device = nullptr;
  bool has_address = false;
  HardwareAddress address{};
  // What the operator knows it by, for the lines that name it.
  std::string interface_name;
};

// Finds each node's adapter among `listed`: the one adapter whose address is
// the node's. Adds a problem for a node whose address no listed adapter has,
// or more than one has; answers each node's adapter, null where there is
// none (and for a node without an address).
std::vector<const pcap_if_t*> MatchAdapters(const SegmentPlan& plan,
                                            const std::vector<ListedAdapter>& listed,
                                            std::vector<PlanProblem>* problems);

// Reads "02:00:00:05:00:ab" (either letter case): six bytes of two hex
// digits each, separated by colons. False for anything else.
bool ParseHardwareAddress(std::string_view text, HardwareAddress* address);

// "02:00:00:05:00:ab": lower case, two digits a byte, as `ip link` shows it.
std::string HardwareAddressText(const HardwareAddress& address);
