// What the segment program stands in when it runs for real: the plan file
// through its system's reading, the wall clock, and the report's terminal.
// Each system's start hands it the flag its report stream keeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "plan_file.h"
#include "segment_run.h"

class ProgramSurroundings : public SegmentSurroundings {
 public:
  // `report_lost` turns true once a byte of the report could not be written.
  explicit ProgramSurroundings(const bool& report_lost) : report_lost_(report_lost) {}
  bool ReadPlan(const char* path, std::string* text, std::string* why) override {
    return ReadPlanFile(path, text, why);
  }
  int64_t UnixMilliseconds() override {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  }
  bool ReportLost() override { return report_lost_; }

 private:
  const bool& report_lost_;
};
