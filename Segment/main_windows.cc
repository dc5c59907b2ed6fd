// oxapelorn-segment on Windows. The arguments come as Windows keeps them, in
// UTF-16, so that a plan's path may hold any character whatever the code
// page, and reach the program as UTF-8; so does everything the program
// shows, one encoding for each line (windows/console_text.h).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "plan_file.h"
#include "platform/platform.h"
#include "platform/windows/console_text.h"
#include "platform/windows/wide_text.h"
#include "program_name.h"
#include "segment_run.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int at = 0; at < argc; ++at) arguments.push_back(Utf8FromWide(argv[at]));
  std::vector<const char*> utf8_argv;
  for (const std::string& argument : arguments) utf8_argv.push_back(argument.c_str());
  utf8_argv.push_back(nullptr);

  NameProgram("oxapelorn-segment");
  ShowStandardTextAs(CP_UTF8);
  Console report(StandardTerminal(), TextEncoding::kUtf8);
  Console errors(StandardErrorTerminal(), TextEncoding::kUtf8);
  return RunSegmentProgram(argc, utf8_argv.data(), NativePlatform(), report, errors, ReadPlanFile);
}
