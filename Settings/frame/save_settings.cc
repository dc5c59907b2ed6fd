#include "frame/save_settings.h"

#include "frame/settings_frame.h"
#include "platform/platform.h"
#include "settings_table.h"

namespace {

// How much a running count grew from one reading to the next; a count that
// wrapped around its width has still grown.
uint64_t Growth(uint64_t from, uint64_t to) { return to - from; }

}  // namespace

bool SameQueue(const RootQueueState& first, const RootQueueState& second) {
  return first.known == second.known && first.holds_frames == second.holds_frames &&
         first.handle == second.handle && first.kind == second.kind;
}

uint64_t FramesToTake(const LinkState& before, const LinkState& at_driver,
                      const OwnFrameState& frame) {
  const RootQueueState& queue = before.queue;
  const RootQueueState& now = at_driver.queue;
  const uint64_t done_before = before.frames_sent + before.frames_dropped;
  const bool comparable = queue.handed_on_known && now.handed_on_known && SameQueue(queue, now) &&
                          queue.handed_on >= done_before && now.handed_on > queue.handed_on;
  if (comparable) return now.handed_on - done_before;
  // Without a bound on the frames ahead, only a frame freed when the device
  // took it tells its own taking.
  const bool freed_when_taken = at_driver.frees_when_taken && !frame.copied;
  return !at_driver.device_behind || freed_when_taken ? 1 : 0;
}

bool QueueReplaced(const RootQueueState& before, const RootQueueState& now) {
  return !SameQueue(before, now) ||
         (before.handed_on_known && now.handed_on_known && now.handed_on < before.handed_on);
}

bool FrameFateKnown(SaveAttempt* attempt, bool wait_over) {
  const LinkState& before = attempt->before;
  const LinkState& after = attempt->after;
  const OwnFrameState& frame = attempt->frame;
  SaveStep& step = attempt->step;
  if (attempt->after_read && after.gone) {
    step = SaveStep::kGoneAfter;
    return true;
  }
  // An answer without the count cannot tell; it is never taken for none
  // sent.
  if (!attempt->after_read || !after.frames_sent_known) {
    step = SaveStep::kUnreadableAfter;
    return true;
  }
  // The send itself brings the report of the frame entering the queue: a
  // frame freed without it, or a socket that gives no reports, leaves
  // nothing to go on.
  if (!frame.followed || (!frame.entered_queue && !frame.held)) {
    step = SaveStep::kNotFollowed;
    return true;
  }
  if (frame.reached_driver) {
    attempt->readings_gone_from_host = 0;
    if (attempt->frames_to_take == 0) attempt->frames_to_take = FramesToTake(before, after, frame);
    if (attempt->frames_to_take == 0) {
      step = SaveStep::kTakingUntold;
      return true;
    }
    const uint64_t sent = Growth(before.frames_sent, after.frames_sent);
    const uint64_t dropped = Growth(before.frames_dropped, after.frames_dropped);
    if (!frame.held && sent + dropped >= attempt->frames_to_take) {
      step = dropped == 0 ? SaveStep::kSaved : SaveStep::kDropped;
      return true;
    }
  } else if (!frame.held) {
    // Freed before the driver took it: taken away, unless a queue still
    // holds it (one that delays a frame gives back its bytes as it takes
    // it). A queue removed or replaced took its frames with it; an empty
    // one holds none. Seen so twice in a row, as the driver's report of a
    // frame just handed on may come a moment after the queue's count.
    const bool out_of_the_queue = !after.queue.holds_frames || after.queue.backlog == 0 ||
                                  QueueReplaced(before.queue, after.queue);
    attempt->readings_gone_from_host = out_of_the_queue ? attempt->readings_gone_from_host + 1 : 0;
    if (attempt->readings_gone_from_host >= 2 || (out_of_the_queue && wait_over)) {
      // A link that loses its carrier empties its queue: the carrier, not a
      // filter, took the frame then.
      step = after.carries_frames ? SaveStep::kTakenAway : SaveStep::kCarrierLost;
      return true;
    }
  }
  if (!after.carries_frames) {
    step = SaveStep::kCarrierLost;
    return true;
  }
  if (!wait_over) return false;
  if (frame.reached_driver) {
    step = SaveStep::kNotTaken;
  } else {
    step = frame.held ? SaveStep::kHeldInQueue : SaveStep::kHeldOrTakenAway;
  }
  return true;
}

namespace {

// Only the frame goes out: nothing is captured on the handle, so it needs no
// more of each packet than the headers and no read buffering.
constexpr int kSnapshotLength = 30;
constexpr int kOpenFlags =
    PCAP_OPENFLAG_PROMISCUOUS | PCAP_OPENFLAG_NOCAPTURE_LOCAL | PCAP_OPENFLAG_MAX_RESPONSIVENESS;
constexpr int kReadTimeoutMilliseconds = 1;

// The failure line names the adapter the operator chose; what the system can
// tell of the cause follows it, since the capture library's own error text
// is no help to an operator (one text stands for several causes).
void ReportFailure(Console& console, const char* what, const pcap_if_t& adapter,
                   const SaveAttempt& attempt, Platform& platform) {
  console << what;
  console.WriteOutsideText(adapter.description);
  console << "\n";
  platform.ExplainSaveFailure(adapter, attempt, console);
}

// A system without a count of the frames the link sent: the frame counts
// as out unless the link dropped frames meanwhile.
void CheckOnce(const pcap_if_t& adapter, Platform& platform, SaveAttempt* attempt) {
  attempt->after_read = platform.ReadLinkState(adapter, &attempt->after);
  attempt->readings_after = 1;
  if (!attempt->after_read) {
    attempt->step = SaveStep::kUnreadableAfter;
  } else if (attempt->after.gone) {
    attempt->step = SaveStep::kGoneAfter;
  } else if (Growth(attempt->before.frames_dropped, attempt->after.frames_dropped) != 0) {
    attempt->step = SaveStep::kDropped;
  }
}

// Follows the frame from the send until the system's word on it tells its
// fate, or the wait is over. Looked at again at once, and then every
// kTransmitPollMilliseconds: on an idle link the frame is out by the time
// the send returns.
void FollowTheFrame(const pcap_if_t& adapter, Platform& platform, uint64_t sent_at,
                    SaveAttempt* attempt) {
  for (;;) {
    attempt->after_read = platform.ReadLinkState(adapter, &attempt->after);
    ++attempt->readings_after;
    attempt->waited_milliseconds =
        static_cast<uint32_t>(platform.MonotonicMilliseconds() - sent_at);
    if (FrameFateKnown(attempt, attempt->waited_milliseconds >= kTransmitWaitMilliseconds)) {
      return;
    }
    platform.Pause(kTransmitPollMilliseconds);
  }
}

// The capture library takes a frame for a link without carrier as readily
// as for one with it, and the system then drops it unseen, or holds it in a
// queue or a device that never sends it: the operator would read "Settings
// Saved !!!" while nothing reached the device. So the link is asked before
// the send, and followed after it; a link whose state cannot be read gives
// no success. Every reading is kept in `attempt`.
void SendThroughLink(pcap_t* handle, const pcap_if_t& adapter,
                     const CaptureLibraryEntryPoints& library, Platform& platform,
                     SaveAttempt* attempt) {
  const LinkState& before = attempt->before;
  attempt->before_read = platform.ReadLinkState(adapter, &attempt->before);
  if (!attempt->before_read) {
    attempt->step = SaveStep::kUnreadableBefore;
    return;
  }
  if (before.gone) {
    attempt->step = SaveStep::kGoneBefore;
    return;
  }
  if (!before.carries_frames) {
    attempt->step = SaveStep::kNoCarrier;
    return;
  }

  SettingValues values;
  for (int index = 0; index < kSettingCount; ++index) values[index] = SettingsTable[index].value;
  SettingsFrame = ComposeSettingsFrame(values);
  if (library.pcap_sendpacket(handle, SettingsFrame.data(),
                              static_cast<int>(SettingsFrame.size())) != 0) {
    attempt->step = SaveStep::kSendRefused;
    return;
  }
  if (!before.frames_sent_known) {
    CheckOnce(adapter, platform, attempt);
    return;
  }
  FollowTheFrame(adapter, platform, platform.MonotonicMilliseconds(), attempt);
}

}  // namespace

bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console) {
  SaveAttempt attempt;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  platform.Attend(&attempt);
  pcap_t* handle = library.pcap_open(adapter.name, kSnapshotLength, kOpenFlags,
                                     kReadTimeoutMilliseconds, nullptr, errbuf);
  if (handle == nullptr) {
    platform.Attend(nullptr);
    attempt.step = SaveStep::kOpenRefused;
    ReportFailure(console, "Failure - selected adapter could not be opened: ", adapter, attempt,
                  platform);
    return false;
  }
  platform.Pause(kSettleMilliseconds);
  SendThroughLink(handle, adapter, library, platform, &attempt);
  library.pcap_close(handle);
  platform.Attend(nullptr);
  if (attempt.step != SaveStep::kSaved) {
    ReportFailure(console, "Failure - settings could not be sent: ", adapter, attempt, platform);
    return false;
  }
  console << "Settings Saved !!!\n";
  return true;
}
