// Save: sends the current settings to the device in one frame.
#pragma once

#include <iosfwd>

#include "capture_library.h"

struct Platform;

// Time the adapter is given between opening and the first frame. The device's
// USB network function needs a moment after the capture handle comes up
// before it passes frames to the wire reliably.
constexpr unsigned kSettleMilliseconds = 100;

// Opens `adapter`, sends SettingsFrame filled from the settings table and
// closes it again. True when the capture library accepted the frame. Reports
// the outcome on `out` in either case.
bool SaveSettings(const pcap_if_t& adapter, const Platform& platform,
                  std::ostream& out);
