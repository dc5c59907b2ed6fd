// Linux interface names carry no braces, while the core finds an adapter's
// interface by the identifier between braces in the capture device's name.
// The Linux layer therefore writes the interface name in braces on both
// sides: in the capture device's name and in the interface table.
#pragma once

#include <string>

// "usb0" -> "{usb0}".
std::string BracedInterfaceName(const char* interface_name);

// The interface that a capture source names: "{usb0}" -> "usb0". A name
// without braces is taken as it is, and a leading "rpcap://" is dropped, so
// that sources written the Npcap way open too.
std::string InterfaceNameOfSource(const char* source);
