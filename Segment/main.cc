// oxapelorn-segment: sets every node of a PLCA segment of OXA-Pelorn
// adapters from one plan, checked whole before anything is sent.
#include <cstdio>
#include <string>

#include "console.h"
#include "platform/platform.h"
#include "program_name.h"
#include "program_surroundings.h"
#include "segment_run.h"
#include "terminal.h"

namespace {

// One of the standard streams, through the C library, which says when a
// byte could not be written (a full disk, a reader gone).
class StandardStream : public Terminal {
 public:
  explicit StandardStream(std::FILE* stream) : stream_(stream) {}
  void Write(const char* bytes, size_t length) override {
    if (std::fwrite(bytes, 1, length, stream_) != length) lost_ = true;
    if (std::fflush(stream_) != 0) lost_ = true;
  }
  size_t Read(char* /*buffer*/, size_t /*room*/) override { return 0; }
  const bool& lost() const { return lost_; }

 private:
  std::FILE* stream_;
  bool lost_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  NameProgram("oxapelorn-segment");
  // Refusals go to standard error, so that standard output holds only the
  // report a script reads.
  StandardStream report_stream(stdout);
  StandardStream error_stream(stderr);
  Console report(report_stream, NativeTextEncoding());
  Console errors(error_stream, NativeTextEncoding());
  ProgramSurroundings surroundings(report_stream.lost());
  return RunSegmentProgram(argc, argv, NativePlatform(), surroundings, report, errors);
}
