// DLLs that are not among Windows' known DLLs, loaded from the system
// directory by their full path. A DLL the program imports is looked for
// first in the program's own folder, before main runs: a copy lying beside
// the program (an unpacked download in a Downloads folder) would run
// inside a program that opens the operator's adapters. So the program
// imports only known DLLs and loads every other one itself, from here.
#pragma once

#include <windows.h>

// `file_name` (a bare name such as L"iphlpapi.dll") from the system
// directory, by its full path; its own imports are taken from the system
// directory too. Null when it is not there or cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* file_name);

// The entry point `name` of `library` as a pointer of type Fn; null when the
// library lacks it.
template <typename Fn>
Fn SystemLibraryEntryPoint(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
