// Debian's libpcap has neither pcap_findalldevs_ex nor pcap_open, the two
// Npcap entry points the program calls. The Linux layer supplies both on top
// of the plain libpcap calls, and adapts the device list to what the program
// expects of it: names carrying the interface in braces and descriptions that
// say what each interface is.
#pragma once

#include <string>

#include "capture_library.h"

// The libpcap functions the shims are built on, as loaded from the library.
struct LibpcapFunctions {
  int (*findalldevs)(pcap_if_t** alldevs, char* errbuf) = nullptr;
  pcap_t* (*create)(const char* source, char* errbuf) = nullptr;
  int (*set_snaplen)(pcap_t* handle, int snaplen) = nullptr;
  int (*set_promisc)(pcap_t* handle, int promisc) = nullptr;
  int (*set_timeout)(pcap_t* handle, int timeout_ms) = nullptr;
  int (*set_immediate_mode)(pcap_t* handle, int immediate) = nullptr;
  int (*activate)(pcap_t* handle) = nullptr;
  PcapSendPacketFn sendpacket = nullptr;
  PcapCloseFn close = nullptr;
};

// Makes the shims call `functions` and describe devices from the sysfs tree
// at `sysfs_root`, and answers the four entry points for the program. The
// functions must all be there; they stay in use for the rest of the run.
CaptureLibraryEntryPoints InstallLibpcapShims(const LibpcapFunctions& functions,
                                              const std::string& sysfs_root);
