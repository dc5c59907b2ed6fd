// Save: sends the current settings to the device in one frame.
#pragma once

#include "capture_library.h"
#include "console.h"

class Platform;

// Time the adapter is given between opening and the first frame. The device's
// USB network function needs a moment after the capture handle comes up
// before it passes frames to the wire reliably.
constexpr unsigned kSettleMilliseconds = 100;

// Opens `adapter` through `library`, sends SettingsFrame filled from the
// settings table and closes it again. True only when the frame went out: the
// library accepted it, and the system, where it can tell, had the link up
// with carrier and did not throw the frame away. Reports the outcome on
// `console` in either case, after the adapter is closed; a failure line is
// followed by what the platform can tell of its cause.
bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console);
