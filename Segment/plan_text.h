// What a plan's text must be before the TOML reader reads it. The reader
// trusts its input in ways a file from anywhere does not deserve: it
// recurses once for each level of nesting, and some characters outside
// quotes reach code paths it holds to be unreachable. Nothing outside
// quotes and comments in valid TOML is other than a few ASCII characters,
// and no plan is nested more than a few levels, so a text that is either is
// refused here, with where and what, and never reaches the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Outside quotes, no more levels of brackets and braces than this...
constexpr int kPlanDepthLimit = 8;
// ...and no more dots on one line: a plan's keys have one or two parts.
constexpr int kPlanDotsLimit = 16;

struct PlanTextFault {
  uint32_t line = 0;    // from 1
  uint32_t column = 0;  // from 1, in characters
  std::string what;     // the program's own words
  std::string shown;    // the character at fault, as the file has it (outside), or ""
  std::string help;     // what to write instead, or ""
};

// True when the TOML reader may be given `text`; false with the first fault.
bool CheckPlanText(std::string_view text, PlanTextFault* fault);
