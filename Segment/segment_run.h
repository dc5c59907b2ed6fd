// oxapelorn-segment from its command line to its exit status: the plan is
// read and checked whole, with the adapters the capture library lists,
// before anything is sent; then each node gets its nine settings through the
// same Save as the settings program's, and one report line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"

class Platform;

// Exit statuses a script can rely on.
constexpr int kEveryNodeSaved = 0;  // or would be, in a dry run
constexpr int kSomeNodeFailed = 1;  // or would fail; or the report could not be written
constexpr int kPlanRefused = 2;     // or the command line is wrong; nothing sent
constexpr int kNothingTried = 3;    // the capture library, the adapters or the right was missing

struct CommandLine {
  enum class Action { kProvision, kHelp, kVersion, kWrong };
  Action action = Action::kWrong;
  bool dry_run = false;
  bool json = false;    // the report as JSON, one object a line
  bool strict = false;  // the segment checks refuse the plan
  const char* plan_path = nullptr;
  std::string wrong;                     // why the command line is wrong, for kWrong
  const char* wrong_argument = nullptr;  // the argument it is about, if any
};

// oxapelorn-segment [--dry-run] [--json] [--strict] [--] PLAN, or --help, or --version.
CommandLine ReadCommandLine(int argc, const char* const* argv);

// What --help prints, and the first lines of the answer to a wrong command line.
extern const char kSegmentUsage[];

// What the run takes from its surroundings beside the platform: the program
// hands it the real ones, the tests their own.
class SegmentSurroundings {
 public:
  virtual ~SegmentSurroundings() = default;
  // As ReadPlanFile (plan_file.h).
  virtual bool ReadPlan(const char* path, std::string* text, std::string* why) = 0;
  // Now, in milliseconds since 1970-01-01T00:00:00Z.
  virtual int64_t UnixMilliseconds() = 0;
  // True once a byte handed to the report's terminal could not be written.
  virtual bool ReportLost() = 0;
};

struct SegmentOptions {
  bool dry_run = false;
  bool json = false;
  bool strict = false;
};

// Sets every node of the plan `text` (read from `path`, named in messages):
// refusals, warnings and failures to start go to `errors`; the report, one
// line per node (a dry run's account, several), goes to `report`. Answers
// the exit status.
int ProvisionSegment(std::string_view text, const char* path, const SegmentOptions& options,
                     Platform& platform, SegmentSurroundings& surroundings, Console& report,
                     Console& errors);

// The whole program on the command line.
int RunSegmentProgram(int argc, const char* const* argv, Platform& platform,
                      SegmentSurroundings& surroundings, Console& report, Console& errors);
