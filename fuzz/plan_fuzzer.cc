// Drives the segment program's plan reading with arbitrary bytes for the
// plan, and the run after it with a bench of fakes, and checks what reaches
// the operator: every byte sequence ends in a plan or a refusal, never in a
// crash, an assertion of the TOML reader or undefined behaviour (the
// sanitizers watch); each problem is one line; no byte from the plan
// reaches a terminal as a control byte; and a plan the reader took sends
// each node's frame, or a refused one sends nothing.
//
// Input layout:
//   byte 0  bit 0: a dry run; bit 1: --json; bit 2: --strict; bit 3: links
//           without carrier; bit 4: no right to send
//   then    the plan's bytes
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "segment_plan.h"
#include "segment_run.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_platform.h"
#include "testing/scripted_console.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  static_cast<void>(std::fprintf(stderr, "%s:\n%s\n", what, detail.c_str()));
  std::abort();
}

// Shown text holds no control byte but the line break.
void CheckShown(const char* where, const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7f) Fail(where, text);
  }
  if (!text.empty() && text.back() != '\n') Fail(where, text);
}

class BenchPlatform : public FakePlatform {
 public:
  bool MaySendFrames() override { return may_send; }
  std::string UsbSerialOf(const pcap_if_t& device) override {
    return std::string(device.name) == "{3}" ? "OX-0001" : "";
  }
  bool may_send = true;
};

class BenchSurroundings : public SegmentSurroundings {
 public:
  bool ReadPlan(const char* /*path*/, std::string* /*text*/, std::string* /*why*/) override {
    return false;
  }
  int64_t UnixMilliseconds() override { return 1799109600123; }
  bool ReportLost() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The reader alone: each problem one line, the plan's bytes shown safely.
  const SegmentPlan plan = ReadSegmentPlan(text);
  for (const std::vector<PlanProblem>* list : {&plan.problems, &plan.warnings}) {
    for (const PlanProblem& problem : *list) {
      ScriptedConsole shown;
      WritePlanProblem(shown.console, "plan.toml", problem, problem.warning);
      const std::string line = shown.screen();
      CheckShown("a problem line shows a control byte or is not one line", line);
      if (line.find('\n') != line.size() - 1) Fail("a problem takes more than one line", line);
    }
  }
  if (plan.valid_toml && plan.problems.empty() && plan.nodes.empty()) {
    Fail("a plan without nodes was taken", text);
  }

  // The run, against a bench of three adapters.
  FakeCaptureLibrary library(
      {{"{3}", "VardolinPelorn1"}, {"{4}", "VardolinPelorn2"}, {"{5}", "VardolinPelorn3"}});
  BenchPlatform platform;
  platform.library = library.entry_points();
  platform.addresses["{3}"] = {{0x02, 0, 0, 0x05, 0x00, 0xab}};
  platform.addresses["{4}"] = {{0x02, 0, 0, 0x1c, 0x2d, 0x3e}};
  platform.addresses["{5}"] = {{0x02, 0, 0, 0x00, 0x00, 0x03}};
  platform.may_send = (flags & 16) == 0;
  if ((flags & 8) != 0) platform.unscripted = FakePlatform::Reading(LinkState{false});
  platform.failure_explanation = "Cause: no carrier on VardolinPelorn2.\n";
  BenchSurroundings surroundings;
  ScriptedConsole report;
  ScriptedConsole errors;
  SegmentOptions options;
  options.dry_run = (flags & 1) != 0;
  options.json = (flags & 2) != 0;
  options.strict = (flags & 4) != 0;
  const int status = ProvisionSegment(text, "plan.toml", options, platform, surroundings,
                                      report.console, errors.console);
  CheckShown("the report shows a control byte", report.screen());
  CheckShown("standard error shows a control byte", errors.screen());
  const bool refused =
      !plan.valid_toml || !plan.problems.empty() || (options.strict && !plan.warnings.empty());
  if (refused && status != kPlanRefused) Fail("a refused plan did not end in status 2", text);
  if (status == kPlanRefused || options.dry_run || !platform.may_send) {
    if (!library.sent_frames.empty()) Fail("frames were sent without a run", text);
  } else if (status == kEveryNodeSaved && library.sent_frames.size() != plan.nodes.size()) {
    Fail("every node saved, and not every node got its frame", text);
  }
  if (library.open_handles != 0) Fail("a capture handle was left open", text);
  return 0;
}
