// A capture device that has a network interface is named by the interface's
// index between braces, "{7}": the Linux counterpart of the GUID in an Npcap
// device name. An interface's name can change while the program runs (udev
// renames a freshly plugged adapter, an operator runs `ip link set name`);
// its index stays until the interface is gone, and the kernel hands indexes
// out in rising order, so a new link does not inherit it unless created
// with that index asked for by number or moved in carrying it; the link
// watch (link_watch.h) hears of the adapter's departure first, so such a
// link is never taken for it. The adapter the operator chose is the one Save
// reaches, or none.
#pragma once

#include <cstdint>
#include <string>

// 7 -> "{7}".
std::string DeviceNameOfIndex(uint32_t index);

// The interface index that a capture source names: "{7}" or, written the
// Npcap way, "rpcap://{7}" -> 7. 0 for anything else, a name of libpcap's
// own ("any") included; only the decimal digits that DeviceNameOfIndex
// writes count, so that each index has exactly one name.
uint32_t IndexOfDeviceName(const char* source);

// True when the source is written as an index ("{...}", after an optional
// "rpcap://"), whether or not it is a well-formed one.
bool NamesAnIndex(const char* source);

// The source without its "rpcap://": the name libpcap knows a device by.
std::string LibpcapNameOfSource(const char* source);
