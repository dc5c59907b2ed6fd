// Finding the OXA-Pelorn adapters among the capture devices and settling the
// one this run configures.
#pragma once

#include "capture_library.h"
#include "console.h"

class Platform;

constexpr int kAdapterLabelBytes = 1024;

// Descriptions that name an OXA-Pelorn adapter: the class name Windows gives
// the adapter's USB network function, and the product's own name.
constexpr const char kRndisDescription[] = "Remote NDIS based Internet Sharing Device";
constexpr const char kProductDescription[] = "VardolinPelorn";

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

// True when the device's description contains either match string.
bool IsOxaPelornAdapter(const pcap_if_t& device);

// Lists the adapters that `library` knows, labelled with the addresses that
// `platform` finds, asks for a number when there are several, and settles
// SelectedAdapter and AdapterLabel.
AdapterChoice ChooseAdapter(const CaptureLibraryEntryPoints& library, Platform& platform,
                            Console& console);
