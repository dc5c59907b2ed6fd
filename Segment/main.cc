// oxapelorn-segment: sets every node of a PLCA segment of OXA-Pelorn
// adapters from one plan, checked whole before anything is sent.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "platform/platform.h"
#include "program_name.h"
#include "segment_run.h"
#include "terminal.h"

namespace {

// Refusals go to standard error, so that standard output holds only the
// report a script reads.
class StandardError : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override {
    static_cast<void>(std::fwrite(bytes, 1, length, stderr));
    static_cast<void>(std::fflush(stderr));
  }
  size_t Read(char*, size_t) override { return 0; }
};

bool ReadPlanFile(const char* path, std::string* text, std::string* why) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  char piece[4096];
  size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) text->append(piece, got);
  const bool failed = std::ferror(file) != 0;
  if (failed) *why = std::strerror(errno);
  static_cast<void>(std::fclose(file));
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  NameProgram("oxapelorn-segment");
  Console report(StandardTerminal(), NativeTextEncoding());
  StandardError error_terminal;
  Console errors(error_terminal, NativeTextEncoding());
  return RunSegmentProgram(argc, argv, NativePlatform(), report, errors, ReadPlanFile);
}
