// oxapelorn-segment on Windows. The arguments come as Windows keeps them, in
// UTF-16, so that a plan's path may hold any character whatever the code
// page, and reach the program as UTF-8; so does everything the program
// shows, one encoding for each line (windows/console_text.h).
#include <windows.h>

#include <string>
#include <vector>

#include "console.h"
#include "platform/platform.h"
#include "platform/windows/console_text.h"
#include "platform/windows/wide_text.h"
#include "program_name.h"
#include "program_surroundings.h"
#include "segment_run.h"
#include "terminal.h"

namespace {

// One of the standard streams, which says when a byte could not be written
// (a full disk, a reader gone).
class StandardStream : public Terminal {
 public:
  explicit StandardStream(int descriptor) : descriptor_(descriptor) {}
  void Write(const char* bytes, size_t length) override {
    if (!WriteStandardText(descriptor_, bytes, length)) lost_ = true;
  }
  size_t Read(char* /*buffer*/, size_t /*room*/) override { return 0; }
  const bool& lost() const { return lost_; }

 private:
  int descriptor_;
  bool lost_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int at = 0; at < argc; ++at) arguments.push_back(Utf8FromWide(argv[at]));
  std::vector<const char*> utf8_argv;
  for (const std::string& argument : arguments) utf8_argv.push_back(argument.c_str());
  utf8_argv.push_back(nullptr);

  NameProgram("oxapelorn-segment");
  ShowStandardTextAs(CP_UTF8);
  // Refusals go to standard error, so that standard output holds only the
  // report a script reads.
  StandardStream report_stream(1);
  StandardStream error_stream(2);
  Console report(report_stream, TextEncoding::kUtf8);
  Console errors(error_stream, TextEncoding::kUtf8);
  ProgramSurroundings surroundings(report_stream.lost());
  return RunSegmentProgram(argc, utf8_argv.data(), NativePlatform(), surroundings, report, errors);
}
