// The plan file as the operator names it on the command line, read with a
// bound: a plan is a few hundred bytes, and whatever else is named (a
// folder, a device, a file of gigabytes, a pipe that never ends) is refused
// without being read whole. One source file per operating system
// implements it; the build picks the file.
#pragma once

#include <cstddef>
#include <string>

// Reads the plan named on the command line: "-" is standard input; anything else a path in UTF-8.
// Only a regular file (or standard input), at most kPlanFileLimit bytes, read with that bound.
// True with the bytes in *text; false with the operator's words on why in *why (e.g. "is a folder",
// "is a device (COM1), not a file", "is larger than 1 MiB", or the system's word).
constexpr size_t kPlanFileLimit = size_t{1024} * 1024;
bool ReadPlanFile(const char* path, std::string* text, std::string* why);
