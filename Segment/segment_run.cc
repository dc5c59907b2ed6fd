#include "segment_run.h"

#include <cstring>
#include <vector>

#include "adapter/adapter_choice.h"
#include "frame/save_settings.h"
#include "frame/settings_frame.h"
#include "platform/platform.h"
#include "run_sequence.h"
#include "segment_plan.h"
#include "settings_table.h"
#include "terminal.h"

const char kSegmentUsage[] =
    "Usage: oxapelorn-segment [--dry-run] PLAN\n"
    "Sets every node of a PLCA segment from one plan, a TOML file: each node's\n"
    "adapter, named by its hardware address, gets its nine settings in one frame.\n"
    "The plan is checked whole, against the adapters listed, before anything is sent.\n"
    "\n"
    "  --dry-run   check the plan and the adapters, show what each node would get\n"
    "              and its frame, and send nothing\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 when every node saved, 1 when any failed, 2 when the plan or\n"
    "the command line was refused (nothing sent).\n";

namespace {

constexpr char kProgramName[] = "oxapelorn-segment";

// Takes what a Save writes, so that its outcome can go into one report line.
class CollectedText : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override { text_.append(bytes, length); }
  size_t Read(char*, size_t) override { return 0; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Its lines, one after another on one line: the failure line and the cause
// line that the settings program would print, as they stand.
std::string OnOneLine(const std::string& lines) {
  std::string joined;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    if (end > start) {
      if (!joined.empty()) joined += "; ";
      joined.append(lines, start, end - start);
    }
    start = end + 1;
  }
  return joined;
}

int Refuse(const std::vector<PlanProblem>& problems, const char* path, Console& errors) {
  for (const PlanProblem& problem : problems) WritePlanProblem(errors, path, problem);
  errors.WriteTypedText(path);
  errors << ": plan refused, nothing sent\n";
  errors.Flush();
  return kPlanRefused;
}

// A plan that has problems of its own is refused for them, even where the
// adapters cannot be listed; one without stops for want of the adapters.
int CannotList(const std::vector<PlanProblem>& problems, const char* path, const char* message,
               Console& errors) {
  if (!problems.empty()) return Refuse(problems, path, errors);
  errors << message;
  errors.Flush();
  return kSomeNodeFailed;
}

// The adapter as the operator knows it: its address and its interface's name.
void WriteAdapter(Console& console, const PlannedNode& node, const pcap_if_t& device,
                  Platform& platform) {
  console << HardwareAddressText(node.address).c_str() << " ";
  console.WriteOutsideText(platform.InterfaceNameOf(device).c_str());
}

void WriteDryRun(Console& report, const PlannedNode& node, const pcap_if_t& device,
                 Platform& platform) {
  WriteAdapter(report, node, device, platform);
  report << " would get:\n";
  for (const SettingDefinition& definition : kSettingDefinitions) {
    report << "  " << definition.plan_key << " = " << node.settings[definition.index].value << "\n";
  }
  static const char kDigits[] = "0123456789abcdef";
  const SettingsFrameBytes frame = ComposeSettingsFrame(node.values());
  std::string hex;
  for (const uint8_t byte : frame) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  report << "  frame = " << hex.c_str() << "\n";
}

bool SaveNode(const PlannedNode& node, const pcap_if_t& device, Platform& platform,
              Console& report) {
  for (int index = 0; index < kSettingCount; ++index) {
    SettingsTable[index].value = node.settings[index].value;
  }
  CollectedText collected;
  Console save_console(collected, report.encoding());
  const bool saved = SaveSettings(device, CaptureLibrary, platform, save_console);
  save_console.Flush();
  WriteAdapter(report, node, device, platform);
  if (saved) {
    report << " saved\n";
  } else {
    // Already shown as the settings program shows it: outside text escaped.
    report << " failed: " << OnOneLine(collected.text()).c_str() << "\n";
  }
  // Each line goes out as its node is done, for whoever watches.
  report.Flush();
  return saved;
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool options_end = false;
  int plans = 0;
  for (int at = 1; at < argc; ++at) {
    const char* argument = argv[at];
    if (!options_end && std::strcmp(argument, "--") == 0) {
      options_end = true;
    } else if (!options_end && std::strcmp(argument, "--help") == 0) {
      line.action = CommandLine::Action::kHelp;
      return line;
    } else if (!options_end && std::strcmp(argument, "--version") == 0) {
      line.action = CommandLine::Action::kVersion;
      return line;
    } else if (!options_end && std::strcmp(argument, "--dry-run") == 0) {
      line.dry_run = true;
    } else if (!options_end && argument[0] == '-' && argument[1] != '\0') {
      line.action = CommandLine::Action::kWrong;
      line.wrong = "unknown option ";
      line.wrong_argument = argument;
      return line;
    } else if (++plans == 1) {
      line.plan_path = argument;
    } else {
      line.action = CommandLine::Action::kWrong;
      line.wrong = "one plan at a time, not also ";
      line.wrong_argument = argument;
      return line;
    }
  }
  if (line.plan_path == nullptr) {
    line.action = CommandLine::Action::kWrong;
    line.wrong = "no plan given";
    return line;
  }
  line.action = CommandLine::Action::kProvision;
  return line;
}

int ProvisionSegment(std::string_view text, const char* path, bool dry_run, Platform& platform,
                     Console& report, Console& errors) {
  const SegmentPlan plan = ReadSegmentPlan(text);
  if (!plan.valid_toml) return Refuse(plan.problems, path, errors);
  std::vector<PlanProblem> problems = plan.problems;

  if (!LoadCaptureLibrary(platform)) {
    return CannotList(problems, path, platform.LibraryFailureMessage(), errors);
  }
  pcap_if_t* devices = nullptr;
  if (!ReadDeviceList(CaptureLibrary, &devices)) {
    return CannotList(problems, path, "Problem reading NIC config\n", errors);
  }
  std::vector<ListedAdapter> listed;
  for (pcap_if_t* device = NextAdapter(devices); device != nullptr;
       device = NextAdapter(device->next)) {
    ListedAdapter adapter;
    adapter.device = device;
    adapter.has_address = platform.FindHardwareAddress(*device, &adapter.address);
    adapter.interface_name = platform.InterfaceNameOf(*device);
    listed.push_back(adapter);
  }
  const std::vector<const pcap_if_t*> adapters = MatchAdapters(plan, listed, &problems);
  if (!problems.empty()) {
    SortPlanProblems(&problems);
    return Refuse(problems, path, errors);
  }

  if (dry_run) {
    for (size_t at = 0; at < plan.nodes.size(); ++at) {
      WriteDryRun(report, plan.nodes[at], *adapters[at], platform);
    }
    report.Flush();
    return kEveryNodeSaved;
  }
  InitSettingsTable();
  bool every_node_saved = true;
  for (size_t at = 0; at < plan.nodes.size(); ++at) {
    // Every node is tried: one that fails leaves the others to be set.
    if (!SaveNode(plan.nodes[at], *adapters[at], platform, report)) every_node_saved = false;
  }
  return every_node_saved ? kEveryNodeSaved : kSomeNodeFailed;
}

int RunSegmentProgram(int argc, const char* const* argv, Platform& platform, Console& report,
                      Console& errors, bool (*read_file)(const char*, std::string*, std::string*)) {
  platform.PrepareConsole();
  const CommandLine line = ReadCommandLine(argc, argv);
  int status = kPlanRefused;
  switch (line.action) {
    case CommandLine::Action::kHelp:
      report << kSegmentUsage;
      status = kEveryNodeSaved;
      break;
    case CommandLine::Action::kVersion:
      report << kProgramName << " " << kVersionNumber << "\n";
      status = kEveryNodeSaved;
      break;
    case CommandLine::Action::kWrong:
      errors << kProgramName << ": " << line.wrong.c_str();
      if (line.wrong_argument != nullptr) errors.WriteTypedText(line.wrong_argument);
      errors << "\nUsage: oxapelorn-segment [--dry-run] PLAN (--help tells more)\n";
      status = kPlanRefused;
      break;
    case CommandLine::Action::kProvision: {
      std::string text;
      std::string why;
      if (!read_file(line.plan_path, &text, &why)) {
        errors.WriteTypedText(line.plan_path);
        errors << ": cannot be read: ";
        errors.WriteOutsideText(why.c_str());
        errors << "; nothing sent\n";
        status = kPlanRefused;
        break;
      }
      status = ProvisionSegment(text, line.plan_path, line.dry_run, platform, report, errors);
      break;
    }
  }
  report.Flush();
  errors.Flush();
  return status;
}
