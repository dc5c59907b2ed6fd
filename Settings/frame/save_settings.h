// Save: sends the current settings to the device in one frame.
#pragma once

#include <cstdint>

#include "capture_library.h"
#include "console.h"
#include "platform/platform.h"

// Time the adapter is given between opening and the first frame. The device's
// USB network function needs a moment after the capture handle comes up
// before it passes frames to the wire reliably.
constexpr unsigned kSettleMilliseconds = 100;

// How long Save waits at most, from the send on, for the system's word that
// its frame went out. A frame behind a full queue of the default length
// (1000 frames) on the segment's 10 Mbit/s is out within about 1.2 s; one
// held longer is held by a shaper or by a device that takes nothing, and may
// stay there for good, while the operator waits without a menu.
constexpr unsigned kTransmitWaitMilliseconds = 2000;

// How often Save looks while it waits: a frame behind a queue that is busy
// now and then is seen out within one look of its leaving, so the wait adds
// no more than that to the frame's own time in the queue.
constexpr unsigned kTransmitPollMilliseconds = 1;

// Whether two readings are of the same root queue: one of another kind or
// handle is another queue, whose counts start afresh.
bool SameQueue(const RootQueueState& first, const RootQueueState& second);

// The frames the link's device must have taken, counted from the reading
// `before` the send, before its count can include our frame: those that
// stood in the driver and the queue ahead of it, and it. Read `at_driver`, a
// reading taken once the frame was seen reach the driver, so that the
// queue's count of frames handed on includes it. The driver holds what the
// queue handed on and the link has not yet counted sent or dropped; the
// device takes a driver's frames in order. Where the two counts cannot be
// set against each other (no queue, another queue, a queue newer than the
// link's counts): 1 on a virtual link, whose driver holds no frame, and on
// a link whose driver frees our `frame` only once the device took it (no
// copy of it taken); otherwise 0, not known.
uint64_t FramesToTake(const LinkState& before, const LinkState& at_driver,
                      const OwnFrameState& frame);

// Whether `now` is another root queue than `before`, or the same kind and
// handle set up again (its count of frames handed on started afresh).
bool QueueReplaced(const RootQueueState& before, const RootQueueState& now);

// Whether the frame's fate is known from `attempt`'s latest reading, its
// reading before the send and the system's word on the frame itself; when
// it is, `attempt->step` says what it is (kSaved: out). Saved only when the
// frame reached the link's driver, was freed, and the link's device took
// as many frames as had to go before it (FramesToTake), with no frame
// dropped by the link meanwhile that could be it; another sender's frames,
// counted or dropped, never make it out. Freed before the driver took it,
// with the queue empty or replaced: taken away in the host. Still held when
// `wait_over`: in a queue or filter of the host, or in the driver, and it
// may still go out.
bool FrameFateKnown(SaveAttempt* attempt, bool wait_over);

// Opens `adapter` through `library`, sends SettingsFrame filled from the
// settings table and closes it again. True only when the frame went out:
// the library accepted it and the system told, before the send, a link up
// with carrier and, after it, that the link's device took this frame
// (FrameFateKnown). Where the system keeps no count of the frames a link
// sent, that the link's drop count did not move. Reports the outcome on
// `console` in either case, after the adapter is closed; a failure line is
// followed by what the platform tells of its cause from what Save saw.
bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console);
