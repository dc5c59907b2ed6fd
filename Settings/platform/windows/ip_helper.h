// The IP Helper's calls the program makes, from iphlpapi.dll in the system
// directory. The DLL is not one of Windows' known DLLs, so it is not
// imported (see system_library.h): it is loaded at the first call and kept
// for the rest of the run.
#pragma once

// The Windows headers in the order they need each other: winsock2.h before
// windows.h, and the IP Helper's after both.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

struct IpHelperCalls {
  // Null where the DLL, or that call of it, is missing.
  decltype(&GetIfTable) get_if_table = nullptr;
  decltype(&GetIfEntry2) get_if_entry2 = nullptr;
};

const IpHelperCalls& IpHelper();
