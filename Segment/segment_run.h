// oxapelorn-segment from its command line to its exit status: the plan is
// read and checked whole, with the adapters the capture library lists,
// before anything is sent; then each node gets its nine settings through the
// same Save as the settings program's, and one report line.
#pragma once

#include <string>
#include <string_view>

#include "console.h"

class Platform;

// Exit statuses a script can rely on.
constexpr int kEveryNodeSaved = 0;
constexpr int kSomeNodeFailed = 1;  // or the adapters could not be listed
constexpr int kPlanRefused = 2;     // or the command line is wrong; nothing sent

struct CommandLine {
  enum class Action { kProvision, kHelp, kVersion, kWrong };
  Action action = Action::kWrong;
  bool dry_run = false;
  const char* plan_path = nullptr;
  std::string wrong;                     // why the command line is wrong, for kWrong
  const char* wrong_argument = nullptr;  // the argument it is about, if any
};

// oxapelorn-segment [--dry-run] [--] PLAN, or --help, or --version.
CommandLine ReadCommandLine(int argc, const char* const* argv);

// What --help prints, and the first lines of the answer to a wrong command line.
extern const char kSegmentUsage[];

// Sets every node of the plan `text` (read from `path`, named in messages):
// refusals and failures to start go to `errors`, the report, one line per
// node, and a dry run's account go to `report`. Answers the exit status.
int ProvisionSegment(std::string_view text, const char* path, bool dry_run, Platform& platform,
                     Console& report, Console& errors);

// The whole program on the command line, with the plan read by `read_file`:
// true with the file's bytes in *text, false with the system's word on why
// in *why.
int RunSegmentProgram(int argc, const char* const* argv, Platform& platform, Console& report,
                      Console& errors,
                      bool (*read_file)(const char* path, std::string* text, std::string* why));
