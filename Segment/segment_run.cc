#include "segment_run.h"

#include <cstring>
#include <vector>

#include "adapter/adapter_choice.h"
#include "frame/save_settings.h"
#include "frame/settings_frame.h"
#include "json_text.h"
#include "platform/platform.h"
#include "run_sequence.h"
#include "segment_plan.h"
#include "settings_table.h"
#include "terminal.h"
#include "utc_time.h"

const char kSegmentUsage[] =
    "Usage: oxapelorn-segment [--dry-run] [--json] [--strict] PLAN\n"
    "Sets every node of a PLCA segment from one plan, a TOML file (- for standard\n"
    "input): each node's adapter, named by its hardware address, gets its nine\n"
    "settings in one frame. The plan is checked whole, against the adapters listed,\n"
    "before anything is sent.\n"
    "\n"
    "  --dry-run   check the plan and open each node's adapter as a Save would;\n"
    "              show what each node would get, its frame and what a Save would\n"
    "              meet, and send nothing\n"
    "  --json      write the report as JSON, one object a line, and a last line\n"
    "              with the totals\n"
    "  --strict    refuse a plan that the segment checks warn of\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 when every node saved (or would), 1 when any failed (or would\n"
    "fail) or the report could not be written, 2 when the plan or the command line\n"
    "was refused (nothing sent), 3 when nothing could be tried (the capture library,\n"
    "the adapters' list or the right to send was missing).\n";

namespace {

constexpr char kProgramName[] = "oxapelorn-segment";

// Takes what a console writes, so that it can go to more than one place.
class CollectedText : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override { text_.append(bytes, length); }
  size_t Read(char* /*buffer*/, size_t /*room*/) override { return 0; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Every line the run writes to standard error, kept as well for the last
// line of the JSON report.
class ErrorLines {
 public:
  explicit ErrorLines(Console& errors) : errors_(errors) {}

  // Writes what `write` writes on a console of its own, whole lines, to
  // standard error at once.
  template <typename Write>
  void Add(const Write& write, bool warning = false) {
    CollectedText collected;
    Console lines(collected, errors_.encoding());
    write(lines);
    lines.Flush();
    const std::string& text = collected.text();
    errors_ << text.c_str();
    errors_.Flush();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(text.substr(start, end - start));
      if (warning) warnings_.push_back(lines_.back());
      start = end + 1;
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  TextEncoding encoding() const { return errors_.encoding(); }

 private:
  Console& errors_;
  std::vector<std::string> lines_;
  std::vector<std::string> warnings_;
};

std::string FrameHex(const SettingValues& values, const char* between) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : ComposeSettingsFrame(values)) {
    if (!hex.empty()) hex += between;
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// The failure line for a report line that a script splits at "; ": the
// adapter's description after the line's own words is outside text, and a
// ';' of it is shown escaped, so that it cannot forge another field.
std::string FailureField(const std::string& failure) {
  const size_t own = failure.find(": ");
  if (own == std::string::npos) return failure;
  std::string field = failure.substr(0, own + 2);
  for (size_t at = own + 2; at < failure.size(); ++at) {
    if (failure[at] == ';') {
      field += "\\x3b";
    } else {
      field += failure[at];
    }
  }
  return field;
}

std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// What the report says of each node, counted for the totals.
struct Totals {
  size_t nodes = 0;
  size_t done = 0;
  size_t saved = 0;
  size_t failed = 0;
  size_t would_get = 0;
  size_t would_fail = 0;
};

class SegmentRun {
 public:
  SegmentRun(const char* path, const SegmentOptions& options, Platform& platform,
             SegmentSurroundings& surroundings, Console& report, Console& errors)
      : path_(path),
        options_(options),
        platform_(platform),
        surroundings_(surroundings),
        report_(report),
        errors_(errors) {}

  int Provision(std::string_view text);

  // The command line is wrong, as `line` says.
  int WrongCommandLine(const CommandLine& line) {
    errors_.Add([&](Console& lines) {
      lines << kProgramName << ": " << line.wrong.c_str();
      if (line.wrong_argument != nullptr) lines.WriteOutsideText(line.wrong_argument);
      lines << "\nUsage: oxapelorn-segment [--dry-run] [--json] [--strict] PLAN (--help tells "
               "more)\n";
    });
    return Finish(kPlanRefused);
  }

  // The plan could not be read, as `why` says.
  int Unreadable(const std::string& why) {
    errors_.Add([&](Console& lines) {
      lines.WriteOutsideText(path_);
      lines << ": cannot be read: ";
      lines.WriteOutsideText(why.c_str());
      lines << "; nothing sent\n";
    });
    return Finish(kPlanRefused);
  }

 private:
  int Refuse(const std::vector<PlanProblem>& problems) {
    errors_.Add([&](Console& lines) {
      for (const PlanProblem& problem : problems) WritePlanProblem(lines, path_, problem);
      lines.WriteOutsideText(path_);
      lines << ": plan refused, nothing sent\n";
    });
    return Finish(kPlanRefused);
  }

  // A plan that has problems of its own is refused for them, even where the
  // adapters cannot be listed; one without stops for want of the adapters.
  int CannotList(const std::vector<PlanProblem>& problems, const char* message) {
    if (!problems.empty()) return Refuse(problems);
    errors_.Add([&](Console& lines) { lines << message; });
    return Finish(kNothingTried);
  }

  std::string Shown(std::string_view text) const { return ShownOutside(text, report_.encoding()); }

  void DoNode(const PlannedNode& node, const ListedAdapter& adapter);
  void WriteTextLine(const PlannedNode& node, const ListedAdapter& adapter,
                     const SaveOutcome& outcome, const std::string& time);
  void WriteDryRunBlock(const PlannedNode& node, const ListedAdapter& adapter,
                        const SaveOutcome& outcome);
  void WriteJsonLine(const PlannedNode& node, const ListedAdapter& adapter,
                     const SaveOutcome& outcome, const std::string& time);

  // The report written to its end: the JSON's last line, and a word on
  // standard error where the report could not be written.
  int Finish(int status);

  const char* path_;
  const SegmentOptions& options_;
  Platform& platform_;
  SegmentSurroundings& surroundings_;
  Console& report_;
  ErrorLines errors_;
  Totals totals_;
};

void SegmentRun::WriteTextLine(const PlannedNode& node, const ListedAdapter& adapter,
                               const SaveOutcome& outcome, const std::string& time) {
  report_ << HardwareAddressText(node.address).c_str() << " ";
  report_ << Shown(adapter.interface_name).c_str() << " id " << node.settings[LocalNodeId].value
          << " " << time.c_str();
  if (outcome.saved) {
    report_ << " saved\n";
    return;
  }
  report_ << " failed: " << FailureField(outcome.failure).c_str();
  if (!outcome.cause.empty()) report_ << "; " << outcome.cause.c_str();
  report_ << "\n";
}

void SegmentRun::WriteDryRunBlock(const PlannedNode& node, const ListedAdapter& adapter,
                                  const SaveOutcome& outcome) {
  report_ << HardwareAddressText(node.address).c_str() << " ";
  report_ << Shown(adapter.interface_name).c_str();
  if (outcome.saved) {
    report_ << " would get:\n";
  } else {
    report_ << " would fail: " << FailureField(outcome.failure).c_str();
    if (!outcome.cause.empty()) report_ << "; " << outcome.cause.c_str();
    report_ << "\n";
  }
  if (!adapter.usb_serial.empty()) {
    report_ << "  serial = \"" << Shown(adapter.usb_serial).c_str() << "\"\n";
  }
  for (const SettingDefinition& definition : kSettingDefinitions) {
    report_ << "  " << definition.plan_key << " = " << node.settings[definition.index].value
            << "\n";
  }
  report_ << "  frame = " << FrameHex(node.values(), " ").c_str() << "\n";
}

void SegmentRun::WriteJsonLine(const PlannedNode& node, const ListedAdapter& adapter,
                               const SaveOutcome& outcome, const std::string& time) {
  const std::string& serial = node.has_serial ? node.serial : adapter.usb_serial;
  std::string line = "{\"address\":" + JsonString(HardwareAddressText(node.address));
  line += ",\"interface\":" + JsonString(Shown(adapter.interface_name));
  line += ",\"serial\":" + (serial.empty() ? std::string("null") : JsonString(Shown(serial)));
  line += ",\"node_id\":" + std::to_string(node.settings[LocalNodeId].value);
  line += ",\"settings\":{";
  for (const SettingDefinition& definition : kSettingDefinitions) {
    if (definition.index != 0) line += ",";
    line += JsonString(definition.plan_key) + ":" +
            std::to_string(node.settings[definition.index].value);
  }
  line += "},\"frame\":" + JsonString(FrameHex(node.values(), ""));
  const char* word = options_.dry_run ? (outcome.saved ? "would-get" : "would-fail")
                                      : (outcome.saved ? "saved" : "failed");
  line += ",\"outcome\":" + JsonString(word);
  line += ",\"failure\":" + JsonOrNull(outcome.failure);
  line += ",\"cause\":" + JsonOrNull(outcome.cause);
  line += ",\"time\":" + JsonString(time) + "}\n";
  report_ << line.c_str();
}

void SegmentRun::DoNode(const PlannedNode& node, const ListedAdapter& adapter) {
  const SaveOutcome outcome =
      options_.dry_run
          ? TrySaveWithoutSending(*adapter.device, CaptureLibrary, platform_, report_.encoding())
          : SaveValues(node.values(), *adapter.device, CaptureLibrary, platform_,
                       report_.encoding());
  const std::string time = UtcTimeText(surroundings_.UnixMilliseconds());
  ++totals_.done;
  if (options_.dry_run) {
    ++(outcome.saved ? totals_.would_get : totals_.would_fail);
  } else {
    ++(outcome.saved ? totals_.saved : totals_.failed);
  }
  if (options_.json) {
    WriteJsonLine(node, adapter, outcome, time);
  } else if (options_.dry_run) {
    WriteDryRunBlock(node, adapter, outcome);
  } else {
    WriteTextLine(node, adapter, outcome, time);
  }
  // Each node's report goes out as it is done, for whoever watches.
  report_.Flush();
}

int SegmentRun::Finish(int status) {
  if (options_.json) {
    std::string line = "{\"totals\":{\"nodes\":" + std::to_string(totals_.nodes);
    line += ",\"saved\":" + std::to_string(totals_.saved);
    line += ",\"failed\":" + std::to_string(totals_.failed);
    line += ",\"would_get\":" + std::to_string(totals_.would_get);
    line += ",\"would_fail\":" + std::to_string(totals_.would_fail);
    line += "},\"dry_run\":";
    line += options_.dry_run ? "true" : "false";
    // A report that is lost ends in status 1; the line cannot say so, as
    // it is lost with it.
    line += ",\"status\":" + std::to_string(status);
    line += ",\"errors\":[";
    for (size_t at = 0; at < errors_.lines().size(); ++at) {
      if (at != 0) line += ",";
      line += JsonString(errors_.lines()[at]);
    }
    line += "],\"warnings\":[";
    for (size_t at = 0; at < errors_.warnings().size(); ++at) {
      if (at != 0) line += ",";
      line += JsonString(errors_.warnings()[at]);
    }
    line += "]}\n";
    report_ << line.c_str();
  }
  report_.Flush();
  if (!surroundings_.ReportLost()) return status;
  errors_.Add([&](Console& lines) {
    lines << kProgramName << ": the report could not be written to standard output; stopped after "
          << static_cast<int32_t>(totals_.done) << " of " << static_cast<int32_t>(totals_.nodes)
          << " nodes";
    if (options_.dry_run || totals_.saved + totals_.failed == 0) {
      lines << ", nothing sent\n";
    } else {
      lines << ": " << static_cast<int32_t>(totals_.saved) << " saved, "
            << static_cast<int32_t>(totals_.failed) << " failed, nothing more sent\n";
    }
  });
  return status == kEveryNodeSaved ? kSomeNodeFailed : status;
}

int SegmentRun::Provision(std::string_view text) {
  const SegmentPlan plan = ReadSegmentPlan(text);
  totals_.nodes = plan.nodes.size();
  if (!plan.valid_toml) return Refuse(plan.problems);
  std::vector<PlanProblem> problems = plan.problems;

  if (!LoadCaptureLibrary(platform_)) {
    return CannotList(problems, platform_.LibraryFailureMessage());
  }
  pcap_if_t* devices = nullptr;
  if (!ReadDeviceList(CaptureLibrary, &devices)) {
    return CannotList(problems, "Problem reading NIC config\n");
  }
  std::vector<ListedAdapter> listed;
  for (pcap_if_t* device = NextAdapter(devices); device != nullptr;
       device = NextAdapter(device->next)) {
    ListedAdapter adapter;
    adapter.device = device;
    adapter.has_address = platform_.FindHardwareAddress(*device, &adapter.address);
    adapter.interface_name = platform_.InterfaceNameOf(*device);
    adapter.usb_serial = platform_.UsbSerialOf(*device);
    listed.push_back(adapter);
  }
  const std::vector<const ListedAdapter*> adapters = MatchAdapters(plan, listed, &problems);
  if (!problems.empty()) {
    SortPlanProblems(&problems);
    return Refuse(problems);
  }
  // The segment checks are told of a plan that could be sent as it is.
  if (!plan.warnings.empty() && options_.strict) return Refuse(plan.warnings);
  if (!plan.warnings.empty()) {
    errors_.Add(
        [&](Console& lines) {
          for (const PlanProblem& warning : plan.warnings) {
            WritePlanProblem(lines, path_, warning, true);
          }
        },
        true);
  }

  // Without the right, every node would fail alike: one line says why.
  if (!platform_.MaySendFrames()) {
    const SaveOutcome first = TrySaveWithoutSending(*adapters.front()->device, CaptureLibrary,
                                                    platform_, errors_.encoding());
    errors_.Add([&](Console& lines) {
      if (first.cause.empty()) {
        lines << kProgramName << ": this process may not send frames of its own; nothing sent\n";
      } else {
        lines << first.cause.c_str() << "\n";
      }
    });
    return Finish(kNothingTried);
  }

  bool every_node = true;
  for (size_t at = 0; at < plan.nodes.size(); ++at) {
    // Every node is tried: one that fails leaves the others to be set.
    DoNode(plan.nodes[at], *adapters[at]);
    every_node = every_node && totals_.saved + totals_.would_get == totals_.done;
    if (surroundings_.ReportLost()) break;
  }
  return Finish(every_node ? kEveryNodeSaved : kSomeNodeFailed);
}

// Whether --json stands among the options, wherever the command line went
// wrong.
bool AsksForJson(int argc, const char* const* argv) {
  for (int at = 1; at < argc; ++at) {
    if (std::strcmp(argv[at], "--") == 0) return false;
    if (std::strcmp(argv[at], "--json") == 0) return true;
  }
  return false;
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
    } else if (!options_end && std::strcmp(argument, "--json") == 0) {
      line.json = true;
    } else if (!options_end && std::strcmp(argument, "--strict") == 0) {
      line.strict = true;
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

int ProvisionSegment(std::string_view text, const char* path, const SegmentOptions& options,
                     Platform& platform, SegmentSurroundings& surroundings, Console& report,
                     Console& errors) {
  SegmentRun run(path, options, platform, surroundings, report, errors);
  return run.Provision(text);
}

int RunSegmentProgram(int argc, const char* const* argv, Platform& platform,
                      SegmentSurroundings& surroundings, Console& report, Console& errors) {
  platform.PrepareConsole();
  const CommandLine line = ReadCommandLine(argc, argv);
  SegmentOptions options;
  options.dry_run = line.dry_run;
  options.json = line.json;
  options.strict = line.strict;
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
    case CommandLine::Action::kWrong: {
      // A script that asked for JSON gets its last line also here.
      options.json = AsksForJson(argc, argv);
      SegmentRun run("", options, platform, surroundings, report, errors);
      status = run.WrongCommandLine(line);
      break;
    }
    case CommandLine::Action::kProvision: {
      std::string text;
      std::string why;
      // Standard input is named as a compiler names it.
      const bool standard_input = std::strcmp(line.plan_path, "-") == 0;
      const char* shown_path = standard_input ? "<stdin>" : line.plan_path;
      SegmentRun run(shown_path, options, platform, surroundings, report, errors);
      status = surroundings.ReadPlan(line.plan_path, &text, &why) ? run.Provision(text)
                                                                  : run.Unreadable(why);
      break;
    }
  }
  report.Flush();
  errors.Flush();
  return status;
}
