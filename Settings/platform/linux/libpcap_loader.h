// Loads libpcap from one file: the functions a Save needs, the capture
// library's libpcap part (capture_parts.h).
#pragma once

#include <memory>

#include "platform/linux/capture_parts.h"

// What came of loading the library, in the terms the operator is told.
enum class LibraryLoad {
  kLoaded,
  kMissing,            // no file there (or a link to none)
  kTooManyOpenFiles,   // the process, or the system, may open no more files
  kOutOfMemory,        // no memory (or address space) to map it and its own
  kNoPermission,       // the file may not be read
  kNotForThisMachine,  // not a shared library, or one for another machine
  kLacksFunctions,     // a library, without a function the entry points need
  kRefused,            // there, but the loader refused it for another reason
};

// Loads the library at `path` (an absolute path) and answers its functions
// in `libpcap`, for the rest of the run: the library is never unloaded.
// Anything but kLoaded leaves `libpcap` untouched.
LibraryLoad LoadLibpcap(const char* path, std::unique_ptr<Libpcap>* libpcap);

// The whole message, line break included, for a load of the library the
// program was built for that came to `outcome`: which file, why in the
// operator's words, and what to do.
const char* LibraryLoadMessage(LibraryLoad outcome);
