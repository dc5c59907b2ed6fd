// The packet-capture library as this program sees it: the device record, the
// four entry points it calls, and the constants it passes. Declared here rather
// than taken from an SDK header so that the Windows build needs no capture SDK
// and the Linux build does not link libpcap at all (it is loaded at run time).
#pragma once

#include <cstdint>

extern "C" {
struct pcap;
typedef struct pcap pcap_t;
struct pcap_addr;
struct pcap_rmtauth;

// Layout shared by libpcap, Npcap and Wine's wpcap.dll.
struct pcap_if {
  struct pcap_if* next;
  char* name;         // capture source; carries the interface identifier in braces
  char* description;  // human-readable adapter description, may be null
  struct pcap_addr* addresses;
  uint32_t flags;
};
typedef struct pcap_if pcap_if_t;
}

constexpr int PCAP_ERRBUF_SIZE = 256;
constexpr int PCAP_OPENFLAG_PROMISCUOUS = 1;
constexpr int PCAP_OPENFLAG_NOCAPTURE_LOCAL = 8;
constexpr int PCAP_OPENFLAG_MAX_RESPONSIVENESS = 16;

// Source string under which the library lists the local machine's devices.
constexpr const char kLocalCaptureSource[] = "rpcap://";

using PcapFindAllDevsExFn = int (*)(const char* source, pcap_rmtauth* auth, pcap_if_t** alldevs,
                                    char* errbuf);
using PcapOpenFn = pcap_t* (*)(const char* source, int snaplen, int flags, int read_timeout_ms,
                               pcap_rmtauth* auth, char* errbuf);
using PcapSendPacketFn = int (*)(pcap_t* handle, const unsigned char* bytes, int length);
using PcapCloseFn = void (*)(pcap_t* handle);

struct CaptureLibraryEntryPoints {
  PcapFindAllDevsExFn pcap_findalldevs_ex = nullptr;
  PcapOpenFn pcap_open = nullptr;
  PcapSendPacketFn pcap_sendpacket = nullptr;
  PcapCloseFn pcap_close = nullptr;
};

// Filled once at start-up, unchanged for the rest of the run.
extern CaptureLibraryEntryPoints CaptureLibrary;
