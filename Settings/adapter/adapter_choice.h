// Finding the OXA-Pelorn adapters among the capture devices and settling the
// one this run configures.
#pragma once

#include "adapter_rule.h"
#include "capture_library.h"
#include "console.h"

class Platform;

constexpr int kAdapterLabelBytes = 1024;

enum class AdapterChoice {
  kChosen,          // SelectedAdapter and AdapterLabel are set
  kListUnreadable,  // the capture library could not list its devices
  kNoAdapter,       // no device is an OXA-Pelorn adapter
  kEndOfInput,      // the operator's input ended at the question
};

// The device Save opens, inside the capture library's device list, which is
// kept for the whole run.
extern pcap_if_t* SelectedAdapter;

// How the selected adapter is named on screen.
extern char AdapterLabel[kAdapterLabelBytes];

// True when the device has a description that names an adapter
// (DescribesAnAdapter).
bool IsOxaPelornAdapter(const pcap_if_t& device);

// Asks `library` for its devices, once, and keeps the list for the rest of
// the run: the adapters found in it are used until the process ends. False
// when the library cannot list them. Prints nothing.
bool ReadDeviceList(const CaptureLibraryEntryPoints& library, pcap_if_t** devices);

// The first device from `device` on, `device` itself included, that is an
// OXA-Pelorn adapter; null when none is left. Walks the list in the
// library's order, so the adapters come in the order they are listed.
pcap_if_t* NextAdapter(pcap_if_t* device);

// Lists the adapters that `library` knows, labelled with the addresses that
// `platform` finds, asks for a number when there are several, and settles
// SelectedAdapter and AdapterLabel.
AdapterChoice ChooseAdapter(const CaptureLibraryEntryPoints& library, Platform& platform,
                            Console& console);
