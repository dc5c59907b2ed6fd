// Save: sends the current settings to the device in one frame.
#pragma once

#include <string>

#include "capture_library.h"
#include "console.h"
#include "frame/settings_frame.h"

class Platform;

// Time the adapter is given between opening and the first frame. The device's
// USB network function needs a moment after the capture handle comes up
// before it passes frames to the wire reliably.
constexpr unsigned kSettleMilliseconds = 100;

// How long Save waits at most, from the send on, for the link's own count
// to show its frame sent. A frame behind a full queue of the default length
// (1000 frames) on the segment's 10 Mbit/s is out within about 1.2 s; one
// held longer is held by a shaper or by a device that takes nothing, and may
// stay there for good, while the operator waits without a menu.
constexpr unsigned kTransmitWaitMilliseconds = 2000;

// How often Save looks while it waits: a frame behind a queue that is busy
// now and then is seen out within one look of its leaving, so the wait adds
// no more than that to the frame's own time in the queue.
constexpr unsigned kTransmitPollMilliseconds = 1;

// What one Save came to, as values: whether the adapter took the frame
// and, where it did not, the lines the operator is told, each without its
// line break and shown as a terminal reading `encoding` takes it (the
// adapter's description and any name in the cause are outside text).
struct SaveOutcome {
  bool saved = false;
  std::string failure;  // "Failure - ...: DESCRIPTION"; empty when saved
  std::string cause;    // what the platform tells of the cause; empty where it tells nothing
};

// Opens `adapter` through `library`, sends SettingsFrame filled from
// `values` and closes it again. Saved only when the frame went out: the
// library accepted it and the system told, before the send, a link up with
// carrier and, after it, that the link's device took the frame (its own
// count of frames sent grew by the frames that stood ahead of it in the
// link's queue, and by it) with no frame dropped meanwhile that could be
// this one. Where the system keeps no such count, that the link's drop count
// did not move. A failure carries what the platform tells of its cause from
// what Save saw.
SaveOutcome SaveValues(const SettingValues& values, const pcap_if_t& adapter,
                       const CaptureLibraryEntryPoints& library, Platform& platform,
                       TextEncoding encoding);

// What a Save on `adapter` would meet, short of sending: the adapter opened
// as for Save, the link's state read before the send and the adapter closed
// again. Saved when the frame would be handed over; otherwise the failure
// and cause lines that Save would give at that point.
SaveOutcome TrySaveWithoutSending(const pcap_if_t& adapter,
                                  const CaptureLibraryEntryPoints& library, Platform& platform,
                                  TextEncoding encoding);

// The settings program's Save: the values of the settings table, the
// outcome written to `console` after the adapter is closed ("Settings Saved
// !!!", or the failure line followed by the cause line). True when saved.
bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console);
