#pragma once

#include <cstddef>
#include <string>

// Reads the plan named on the command line: "-" is standard input; anything else a path in UTF-8.
// Only a regular file (or standard input), at most kPlanFileLimit bytes, read with that bound.
// True with the bytes in *text; false with the operator's words on why in *why (e.g. "is a folder",
// "is a device (COM1), not a file", "is larger than 1 MiB", or the system's word).
constexpr size_t kPlanFileLimit = 1024 * 1024;
bool ReadPlanFile(const char* path, std::string* text, std::string* why);
