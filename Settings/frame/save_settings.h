// Save: sends the current settings to the device in one frame.
#pragma once

#include "capture_library.h"
#include "console.h"
#include "frame_wait.h"

class Platform;

// Time the adapter is given between opening and the first frame. The device's
// USB network function needs a moment after the capture handle comes up
// before it passes frames to the wire reliably.
constexpr unsigned kSettleMilliseconds = 100;

// How often Save looks while it waits: a frame behind a queue that is busy
// now and then is seen out within one look of its leaving, so the wait adds
// no more than that to the frame's own time in the queue.
constexpr unsigned kTransmitPollMilliseconds = 1;

// Opens `adapter` through `library`, sends SettingsFrame filled from the
// settings table and closes it again. True only when the frame went out:
// the library accepted it and the system told, before the send, a link up
// with carrier and, after it, that the link's device took the frame (its
// own count of frames sent grew by the frames that stood ahead of it in the
// link's queue, and by it) with no frame dropped meanwhile that could be
// this one. Where the system keeps no such count, that the link's drop count
// did not move. Reports the outcome on `console` in either case, after the
// adapter is closed; a failure line is followed by what the platform tells
// of its cause from what Save saw.
bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console);
