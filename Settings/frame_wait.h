// How long Save waits for its frame, beside the seam's types: Save waits
// this long, and the platform's cause of a failed Save tells the operator so,
// each including it downward.
#pragma once

// How long Save waits at most, from the send on, for the link's own count
// to show its frame sent. A frame behind a full queue of the default length
// (1000 frames) on the segment's 10 Mbit/s is out within about 1.2 s; one
// held longer is held by a shaper or by a device that takes nothing, and may
// stay there for good, while the operator waits without a menu.
constexpr unsigned kTransmitWaitMilliseconds = 2000;
