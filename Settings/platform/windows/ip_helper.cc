#include "platform/windows/ip_helper.h"

#include "platform/windows/system_library.h"

const IpHelperCalls& IpHelper() {
  static const IpHelperCalls calls = [] {
    IpHelperCalls found;
    HMODULE library = LoadSystemLibrary(L"iphlpapi.dll");
    found.get_if_table = SystemLibraryEntryPoint<decltype(&GetIfTable)>(library, "GetIfTable");
    found.get_if_entry2 = SystemLibraryEntryPoint<decltype(&GetIfEntry2)>(library, "GetIfEntry2");
    return found;
  }();
  return calls;
}
