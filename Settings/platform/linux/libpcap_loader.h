// Loads libpcap from one file and builds the program's entry points on it.
#pragma once

#include "capture_library.h"

// Loads the library at `path` (an absolute path) and fills all four entry
// points. False, with `entry_points` untouched, when the file cannot be
// loaded or lacks any function the entry points are built on.
bool LoadLibpcapFrom(const char* path, CaptureLibraryEntryPoints* entry_points);
