/*
 * Turns the text of a plan into checked nodes, then pairs those nodes with the adapters a system
 * has listed. Text goes through CheckPlanText before the TOML reader sees it, and a failure of
 * either ends the reading with a single problem. From there on problems are collected rather than
 * stopping the work, so one reading reports all it can. Each node's settings are layered first and
 * the nodes compared afterwards. CheckSegment comes last and only for a plan without problems,
 * because it reads values without asking whether they were refused. MatchAdapters appends to the
 * caller's list and leaves the sorting to the caller.
 */
#include "segment_plan.h"

#include <algorithm>
#include <string>

#include "console.h"
#include "plan_text.h"

// The TOML reader is used header-only and without exceptions (the build
// sets TOML_HEADER_ONLY and TOML_EXCEPTIONS): a broken plan comes back as a
// parse error with its line and column, never as a throw.
#include <toml.h>

namespace {

constexpr std::string_view kSegmentKey = "segment";
constexpr std::string_view kNodeKey = "node";
constexpr std::string_view kAdapterKey = "adapter";
constexpr std::string_view kSerialKey = "serial";

// The keys of a node's own, beside the settings.
bool NodeOwnKey(std::string_view key) { return key == kAdapterKey || key == kSerialKey; }

// The row of the setting a plan names `key`; -1 when no setting has it.
int SettingOfKey(std::string_view key) {
  // The answer is used to index both kSettingDefinitions and a node's settings, so each row's
  // `index` must equal its place in the table.
  for (const SettingDefinition& definition : kSettingDefinitions) {
    if (key == definition.plan_key) return definition.index;
  }
  return -1;
}

// The values a plan may give: the field's, but for a node count, which is
// at least one.
std::string Range(const SettingDefinition& definition) {
  // The table's minimum for node_count is 0, since 0 fits the field, but ReadSettings refuses it.
  // So node_count = 256 is answered with "1 to 255", not "0 to 255".
  const int32_t lowest = definition.index == NodeCount ? 1 : definition.minimum;
  return std::to_string(lowest) + " to " + std::to_string(definition.maximum);
}

uint32_t LineOf(const toml::source_region& region) { return region.begin.line; }

// Where a problem stands, and whose it is; each problem found there copies it.
struct Place {
  // With `node` at 0 and `segment` false, the problem belongs to the plan as a whole, and
  // WritePlanProblem names neither a node nor [segment].
  int node = 0;
  bool segment = false;
  std::string adapter;

  // The column stays 0 here, so these problems are shown with their line alone.
  PlanProblem Problem(uint32_t line, std::string key, std::string what,
                      std::string detail = "") const {
    PlanProblem problem;
    problem.line = line;
    problem.node = node;
    problem.segment = segment;
    problem.adapter = adapter;
    problem.key = std::move(key);
    problem.what = std::move(what);
    problem.detail = std::move(detail);
    return problem;
  }
};

using Settings = std::array<PlannedSetting, kSettingCount>;

// The settings one table ([segment] or a node's) gives; every key that is
// none of them, but the node's adapter, is a problem.
void ReadSettings(const toml::table& table, SettingSource source, const Place& place,
                  Settings* settings, std::vector<PlanProblem>* problems) {
  // The table is walked in the order of its keys, not of its lines; SortPlanProblems later
  // restores the order of the file.
  for (auto&& [key, value] : table) {
    const std::string_view name = key.str();
    const uint32_t line = LineOf(key.source());
    // In a node these keys are not settings, and ReadSegmentPlan reads them itself, so here they
    // are passed over without a word.
    if (NodeOwnKey(name)) {
      if (source == SettingSource::kSegment) {
        problems->push_back(
            place.Problem(line, std::string(name), "belongs in each [[node]], not in [segment]"));
      }
      continue;
    }
    const int index = SettingOfKey(name);
    if (index < 0) {
      problems->push_back(place.Problem(line, std::string(name), "unknown key"));
      continue;
    }
    const SettingDefinition& definition = kSettingDefinitions[index];
    PlannedSetting& setting = (*settings)[index];
    // Source and line are noted before the value is judged, so a refused value still hides the one
    // below it. If [segment] gives local_node_id 1 and a node gives 300, the node ends up with an
    // unusable id, not with 1, and no further problem is built on a number it did not ask for.
    setting.source = source;
    setting.line = line;
    setting.usable = false;
    // The exact form converts nothing: 100.0 and true are refused, not taken as 100 and 1.
    const std::optional<int64_t> number = value.value_exact<int64_t>();
    if (!value.is_integer() || !number) {
      problems->push_back(
          place.Problem(line, std::string(name), "not an integer (" + Range(definition) + ")"));
      continue;
    }
    // Compared in 64 bits, before the narrowing below: 4294967297 cut to 32 bits would be 1 and
    // would pass.
    if (*number < definition.minimum || *number > definition.maximum) {
      problems->push_back(place.Problem(
          line, std::string(name),
          std::to_string(*number) + " does not fit its field (" + Range(definition) + ")"));
      continue;
    }
    // 0 is within the table's range for node_count, so it gets past the check above and needs its
    // own refusal.
    if (index == NodeCount && *number == 0) {
      problems->push_back(
          place.Problem(line, std::string(name), "0 nodes: a segment has at least one node"));
      continue;
    }
    setting.value = static_cast<int32_t>(*number);
    setting.usable = true;
  }
}

// Answers -1, not 0, for a character that is no hex digit, since 0 is a digit's own value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a node's setting is when the plan has its say: the node's own value,
// else [segment]'s, else the menu's default.
PlannedSetting Effective(const PlannedSetting& own, const PlannedSetting& segment, int index) {
  if (own.source == SettingSource::kNode) return own;
  if (segment.source == SettingSource::kSegment) return segment;
  PlannedSetting fallback;
  fallback.value = kSettingDefinitions[index].default_value;
  return fallback;
}

// The mark explains a number that the operator will not find in the file, as in "8 is not below
// node_count 8 (the default)".
std::string Shown(const PlannedSetting& setting) {
  std::string text = std::to_string(setting.value);
  if (setting.source == SettingSource::kDefault) text += " (the default)";
  return text;
}

// The line a node's problem with `setting` is shown at: where the value is
// written, or the node's header for a default.
uint32_t LineFor(const PlannedSetting& setting, const PlannedNode& node) {
  // A value inherited from [segment] keeps its line there, so a problem that names node 2 may
  // point into [segment], where the value has to be changed.
  return setting.line != 0 ? setting.line : node.line;
}

Place PlaceOf(const PlannedNode& node) {
  Place place;
  place.node = node.number;
  place.adapter = node.adapter;
  return place;
}

// Each node is compared only with those before it, so a clash is reported once, at the later node.
// Each search ends at its first match: three nodes with one id give two problems, both naming node
// 1.
void CheckNodesTogether(const std::vector<PlannedNode>& nodes, std::vector<PlanProblem>* problems) {
  for (size_t j = 0; j < nodes.size(); ++j) {
    const PlannedNode& node = nodes[j];
    const Place place = PlaceOf(node);
    const PlannedSetting& id = node.settings[LocalNodeId];
    const PlannedSetting& count = node.settings[NodeCount];
    for (size_t i = 0; i < j; ++i) {
      const PlannedNode& earlier = nodes[i];
      // Both flags are needed: an address that could not be read stays all zeros, and two
      // malformed ones would otherwise count as the same adapter. Comparing bytes, not text, makes
      // AB and ab equal.
      if (node.has_address && earlier.has_address &&
          std::equal(std::begin(node.address.bytes), std::end(node.address.bytes),
                     std::begin(earlier.address.bytes))) {
        problems->push_back(
            place.Problem(node.adapter_line, std::string(kAdapterKey),
                          "also node " + std::to_string(earlier.number) + "'s adapter"));
        break;
      }
    }
    // A refused id has the value 0 and would seem to clash with the real node 0, hence `usable` on
    // both sides.
    for (size_t i = 0; i < j && id.usable; ++i) {
      const PlannedSetting& other = nodes[i].settings[LocalNodeId];
      if (other.usable && other.value == id.value) {
        problems->push_back(
            place.Problem(LineFor(id, node), kSettingDefinitions[LocalNodeId].plan_key,
                          Shown(id) + " is also node " + std::to_string(nodes[i].number) + "'s"));
        break;
      }
    }
    // Ids start at 0, so a node_count of 3 allows 0, 1 and 2, and an id equal to the count is
    // already too high. A refused count, left at 0, would make every id look too high, so it is
    // not used.
    if (id.usable && count.usable && id.value >= count.value) {
      problems->push_back(place.Problem(LineFor(id, node),
                                        kSettingDefinitions[LocalNodeId].plan_key,
                                        Shown(id) + " is not below node_count " + Shown(count)));
    }
  }
}

// "2, 5 to 7": ids in order, runs of three or more as a range.
std::string IdList(const std::vector<int32_t>& ids) {
  // Needs ids in rising order without repeats. For 2, 5, 6, 7 the first round finds a run of one
  // and writes "2"; the second starts at 5, moves `end` to 7 and writes ", 5 to 7".
  std::string text;
  for (size_t at = 0; at < ids.size();) {
    size_t end = at;
    while (end + 1 < ids.size() && ids[end + 1] == ids[end] + 1) ++end;
    if (!text.empty()) text += ", ";
    text += std::to_string(ids[at]);
    // A run of exactly two is written as "5, 6", not as "5 to 6".
    if (end >= at + 2) {
      text += " to " + std::to_string(ids[end]);
    } else if (end == at + 1) {
      text += ", " + std::to_string(ids[end]);
    }
    at = end + 1;
  }
  return text;
}

// A plan can be sent as it is and still not make a working PLCA segment:
// the coordinator (node 0) opens every cycle and its node count sets how many
// transmit opportunities each cycle holds; an id below that count that no
// device holds is a silent wait in every cycle.
void CheckSegment(const std::vector<PlannedNode>& nodes, std::vector<PlanProblem>* warnings) {
  // Needs at least one node and no refused values: `nodes.front()` is used below, and `usable` is
  // not looked at. Ids are known to differ by now, so at most one node is found here.
  const PlannedNode* coordinator = nullptr;
  for (const PlannedNode& node : nodes) {
    if (node.settings[LocalNodeId].value == 0) coordinator = &node;
  }
  // Serves both warnings about the whole plan: push_back copies it, and the second replaces
  // `what`. Its line stays 0, as no line of the file is at fault.
  PlanProblem problem;
  problem.warning = true;
  if (coordinator == nullptr) {
    problem.what =
        "no node of the plan is node 0 (local_node_id = 0): the coordinator must be another "
        "device on the segment";
    warnings->push_back(problem);
  }
  // The count that rules: the coordinator's, or the first node's.
  const PlannedNode& ruling = coordinator != nullptr ? *coordinator : nodes.front();
  const int32_t count = ruling.settings[NodeCount].value;
  for (const PlannedNode& node : nodes) {
    const PlannedSetting& own = node.settings[NodeCount];
    // Only the values are compared, so a written 8 and a default of 8 agree. The ruling node
    // passes its own test here.
    if (own.value == count) continue;
    Place place = PlaceOf(node);
    PlanProblem different =
        place.Problem(LineFor(own, node), kSettingDefinitions[NodeCount].plan_key,
                      Shown(own) + " differs from node " + std::to_string(ruling.number) + "'s " +
                          std::to_string(count) + ": only the coordinator's node_count counts");
    different.warning = true;
    warnings->push_back(different);
  }
  // With a count of 3 and nodes 0 and 1, this leaves 2. Where no node is 0, id 0 is listed here as
  // well, beside the warning about the coordinator.
  std::vector<int32_t> unheld;
  for (int32_t id = 0; id < count; ++id) {
    bool held = false;
    for (const PlannedNode& node : nodes) held = held || node.settings[LocalNodeId].value == id;
    if (!held) unheld.push_back(id);
  }
  if (!unheld.empty()) {
    problem.what = std::string(unheld.size() == 1 ? "local_node_id " : "local_node_ids ") +
                   IdList(unheld) + (unheld.size() == 1 ? " is" : " are") + " below node_count " +
                   std::to_string(count) +
                   " and held by no node of the plan: other devices on the segment must hold " +
                   (unheld.size() == 1 ? "it" : "them");
    warnings->push_back(problem);
  }
  // The missing coordinator was noted first but has no line, so sorting moves it behind the
  // differing counts.
  SortPlanProblems(warnings);
}

}  // namespace

// Drops the source, the line and `usable`: a refused value comes out as a plain 0, so the result
// is meaningful only for a plan without problems.
SettingValues PlannedNode::values() const {
  SettingValues values{};
  for (int index = 0; index < kSettingCount; ++index) values[index] = settings[index].value;
  return values;
}

bool ParseHardwareAddress(std::string_view text, HardwareAddress* address) {
  // Two digits and a colon for each byte, less the colon after the last: 17 characters. With the
  // length settled first, the indexing below needs no further bounds checks.
  constexpr size_t kLength = 6 * 3 - 1;
  if (text.size() != kLength) return false;
  // Filled aside and copied at the end, so that a failure halfway leaves the caller's address as
  // it was.
  HardwareAddress parsed{};
  for (size_t byte = 0; byte < 6; ++byte) {
    const size_t at = byte * 3;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    // The test for `byte` must come first: for the last byte `at + 2` is 17, one past the end.
    if (byte < 5 && text[at + 2] != ':') return false;
    // "1c" gives 1 and 12, so 1 << 4 | 12 = 28.
    parsed.bytes[byte] = static_cast<uint8_t>(high << 4 | low);
  }
  *address = parsed;
  return true;
}

std::string HardwareAddressText(const HardwareAddress& address) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t byte = 0; byte < 6; ++byte) {
    if (byte != 0) text += ':';
    // Each half of the byte picks one digit, so 10 is written "0a" and keeps its leading zero.
    text += kDigits[address.bytes[byte] >> 4];
    text += kDigits[address.bytes[byte] & 15];
  }
  return text;
}

SegmentPlan ReadSegmentPlan(std::string_view text) {
  SegmentPlan plan;
  PlanTextFault fault;
  // After a fault nothing is known of the nodes: the plan goes back with `valid_toml` false and no
  // nodes.
  if (!CheckPlanText(text, &fault)) {
    PlanProblem problem;
    problem.line = fault.line;
    problem.column = fault.column;
    problem.what = fault.what;
    problem.detail = fault.shown;
    problem.help = fault.help;
    plan.problems.push_back(problem);
    return plan;
  }
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    PlanProblem problem;
    problem.line = error.source().begin.line;
    problem.column = error.source().begin.column;
    problem.what = "not valid TOML: ";
    problem.detail = std::string(error.description());
    plan.problems.push_back(problem);
    return plan;
  }
  // Says that the text could be read, not that the plan is good; problems may still follow.
  plan.valid_toml = true;
  const toml::table& top = parsed.table();

  Settings segment{};
  Place segment_place;
  segment_place.segment = true;
  // The loop below only remembers the node list. Nodes need the complete [segment] for their
  // inherited values, and "node" comes before "segment" in the order of the keys.
  const toml::array* node_tables = nullptr;
  for (auto&& [key, value] : top) {
    const std::string_view name = key.str();
    const uint32_t line = LineOf(key.source());
    if (name == kSegmentKey && value.is_table()) {
      ReadSettings(*value.as_table(), SettingSource::kSegment, segment_place, &segment,
                   &plan.problems);
    } else if (name == kSegmentKey) {
      // [[segment]] ends here too, as it makes an array and not a table.
      plan.problems.push_back(Place().Problem(line, std::string(name), "not a table: [segment]"));
    } else if (name == kNodeKey && value.is_array_of_tables()) {
      node_tables = value.as_array();
    } else if (name == kNodeKey) {
      // `node_tables` stays null, so a plan with [node] also gets the problem of having no
      // [[node]].
      plan.problems.push_back(
          Place().Problem(line, std::string(name), "not a list of tables: [[node]]"));
    } else if (SettingOfKey(name) >= 0 || NodeOwnKey(name)) {
      // A setting written above the first header lands here; it gets a hint about its place
      // instead of being called unknown.
      plan.problems.push_back(
          Place().Problem(line, std::string(name), "belongs in [segment] or in a [[node]]"));
    } else {
      plan.problems.push_back(Place().Problem(
          line, std::string(name), "unknown key (a plan holds [segment] and [[node]] only)"));
    }
  }

  // Dropping the list keeps its entries from being read at all, so 256 bare headers give this
  // problem and not 256 missing adapters. The plan then counts as having no nodes, which adds one
  // more line below.
  if (node_tables != nullptr && node_tables->size() > kPlanNodesLimit) {
    plan.problems.push_back(Place().Problem(
        LineOf(node_tables->source()), std::string(kNodeKey),
        std::to_string(node_tables->size()) + " [[node]] entries: a segment holds at most " +
            std::to_string(kPlanNodesLimit) + " nodes (ids 0 to 254)"));
    node_tables = nullptr;
  }
  if (node_tables != nullptr) {
    for (const toml::node& entry : *node_tables) {
      // Never null: the list was kept only after is_array_of_tables.
      const toml::table& table = *entry.as_table();
      PlannedNode node;
      // Every entry is appended, even a faulty one, so the numbers match the [[node]] entries
      // counted in the file.
      node.number = static_cast<int>(plan.nodes.size()) + 1;
      node.line = LineOf(table.source());
      Place place;
      place.node = node.number;
      // Read before the serial and the settings, so that their problems can name the node by its
      // address as well as its number.
      if (const toml::node* adapter = table.get(kAdapterKey)) {
        const uint32_t line = LineOf(adapter->source());
        node.adapter_line = line;
        if (const std::optional<std::string_view> written = adapter->value<std::string_view>();
            written && adapter->is_string()) {
          // Copied, because `written` points into `parsed`, which ends with this function.
          node.adapter = std::string(*written);
          place.adapter = node.adapter;
          node.has_address = ParseHardwareAddress(*written, &node.address);
          if (!node.has_address) {
            plan.problems.push_back(
                place.Problem(line, std::string(kAdapterKey),
                              "not a hardware address (six bytes in hex, as 02:00:00:05:00:ab)"));
          }
        } else {
          plan.problems.push_back(
              place.Problem(line, std::string(kAdapterKey),
                            "not a hardware address in quotes (as \"02:00:00:05:00:ab\")"));
        }
      } else {
        // A missing key has no line of its own, so the node's header is shown instead.
        plan.problems.push_back(
            place.Problem(node.line, std::string(kAdapterKey),
                          "missing: each node names its adapter's hardware address"));
      }
      if (const toml::node* serial = table.get(kSerialKey)) {
        node.serial_line = LineOf(serial->source());
        // An empty serial is refused because MatchAdapters takes an empty `usb_serial` to mean
        // that the device reports none; the two would compare as equal.
        if (const std::optional<std::string_view> written = serial->value<std::string_view>();
            written && serial->is_string() && !written->empty()) {
          node.has_serial = true;
          node.serial = std::string(*written);
        } else {
          plan.problems.push_back(
              place.Problem(node.serial_line, std::string(kSerialKey),
                            "not a serial number in quotes (as the adapter's USB device "
                            "reports it; the dry run shows it)"));
        }
      }
      // Begun afresh for each node, so nothing of the node before is carried over.
      Settings own{};
      ReadSettings(table, SettingSource::kNode, place, &own, &plan.problems);
      for (int index = 0; index < kSettingCount; ++index) {
        node.settings[index] = Effective(own[index], segment[index], index);
      }
      plan.nodes.push_back(node);
    }
  }
  if (plan.nodes.empty()) {
    plan.problems.push_back(
        Place().Problem(0, "", "no [[node]]: the plan names no adapter to set"));
  }
  // Runs even when problems were found; `has_address` and `usable` keep refused values out of the
  // comparisons.
  CheckNodesTogether(plan.nodes, &plan.problems);
  SortPlanProblems(&plan.problems);
  if (plan.problems.empty()) CheckSegment(plan.nodes, &plan.warnings);
  return plan;
}

// The answer holds one entry for each node, in the plan's order, so entry i belongs to
// `plan.nodes[i]`. The pointers lead into `listed`, which must outlive them unchanged.
std::vector<const ListedAdapter*> MatchAdapters(const SegmentPlan& plan,
                                                const std::vector<ListedAdapter>& listed,
                                                std::vector<PlanProblem>* problems) {
  std::vector<const ListedAdapter*> matched;
  for (const PlannedNode& node : plan.nodes) {
    const ListedAdapter* found = nullptr;
    std::vector<const ListedAdapter*> showing;
    // A node without an address already has its problem from the reading, so it gets null here
    // without a second one.
    if (node.has_address) {
      for (const ListedAdapter& adapter : listed) {
        if (adapter.has_address &&
            std::equal(std::begin(adapter.address.bytes), std::end(adapter.address.bytes),
                       std::begin(node.address.bytes))) {
          // Every match is gathered, not just the first, so that an address shared by two adapters
          // is refused instead of settled by the order of the list.
          showing.push_back(&adapter);
        }
      }
      const Place place = PlaceOf(node);
      if (showing.empty()) {
        problems->push_back(place.Problem(node.adapter_line, std::string(kAdapterKey),
                                          "no listed adapter has this address"));
      } else if (showing.size() > 1) {
        std::string names;
        for (const ListedAdapter* adapter : showing) {
          if (!names.empty()) names += ", ";
          names += adapter->interface_name;
        }
        problems->push_back(place.Problem(
            node.adapter_line, std::string(kAdapterKey),
            std::to_string(showing.size()) + " listed adapters have this address: ", names));
      } else if (node.has_serial && showing.front()->usb_serial != node.serial) {
        // An address is easily borrowed: the serial says which device it is.
        const ListedAdapter& other = *showing.front();
        // `what` ends in a blank because `detail` follows it directly: the first wording ends in
        // the interface's name, the second in something like "OX-0002 ({3})".
        PlanProblem problem = place.Problem(
            node.serial_line, std::string(kSerialKey),
            other.usb_serial.empty()
                ? "the adapter with this address reports no USB serial number: "
                : "the adapter with this address is another device, of USB serial number ",
            other.usb_serial.empty() ? other.interface_name
                                     : other.usb_serial + " (" + other.interface_name + ")");
        problems->push_back(problem);
      } else {
        // The only place `found` is set, so a node with a problem here is answered with null.
        found = showing.front();
      }
    }
    matched.push_back(found);
  }
  return matched;
}

// The sort is stable, so problems of one line keep the order in which they were found.
void SortPlanProblems(std::vector<PlanProblem>* problems) {
  std::stable_sort(problems->begin(), problems->end(),
                   [](const PlanProblem& a, const PlanProblem& b) {
                     const uint32_t left = a.line == 0 ? UINT32_MAX : a.line;
                     const uint32_t right = b.line == 0 ? UINT32_MAX : b.line;
                     return left < right;
                   });
}

std::string ShownOutside(std::string_view text, TextEncoding encoding) {
  // Visible text ends at a NUL, so each NUL is shown as the escape that
  // stands for any other control byte.
  std::string shown;
  size_t start = 0;
  for (;;) {
    // For "a", NUL, "b" the rounds give "a", the escape and "b". After a NUL at the very end
    // `start` equals the size, which find and substr both accept, so the last piece is just empty.
    const size_t nul = text.find('\0', start);
    const std::string piece(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
    shown += VisibleText(piece.c_str(), encoding);
    if (nul == std::string_view::npos) return shown;
    shown += "\\x00";
    start = nul + 1;
  }
}

void WriteOutside(Console& console, std::string_view text) {
  console << ShownOutside(text, console.encoding()).c_str();
}

void WritePlanProblem(Console& console, const char* path, const PlanProblem& problem,
                      bool as_warning) {
  console.WriteOutsideText(path);
  if (problem.line != 0) {
    console << ":" << static_cast<int32_t>(problem.line);
    if (problem.column != 0) console << ":" << static_cast<int32_t>(problem.column);
  }
  console << ": ";
  if (problem.node != 0) {
    console << "node " << static_cast<int32_t>(problem.node);
    if (!problem.adapter.empty()) {
      console << " (";
      WriteOutside(console, problem.adapter);
      console << ")";
    }
    console << ": ";
  } else if (problem.segment) {
    console << "[segment]: ";
  }
  // Decided by the caller, not by `problem.warning`, so a segment check can also be shown as a
  // plain refusal.
  if (as_warning) console << "warning: ";
  if (!problem.key.empty()) {
    WriteOutside(console, problem.key);
    console << ": ";
  }
  console << problem.what.c_str();
  if (!problem.detail.empty()) WriteOutside(console, problem.detail);
  if (!problem.help.empty()) console << "; help: " << problem.help.c_str();
  console << "\n";
}
