#include "frame/save_settings.h"

#include <string>

#include "frame/settings_frame.h"
#include "platform/platform.h"
#include "settings_table.h"
#include "terminal.h"
#include "visible_text.h"

namespace {

// Only the frame goes out: nothing is captured on the handle, so it needs no
// more of each packet than the headers and no read buffering.
constexpr int kSnapshotLength = 30;
constexpr int kOpenFlags =
    PCAP_OPENFLAG_PROMISCUOUS | PCAP_OPENFLAG_NOCAPTURE_LOCAL | PCAP_OPENFLAG_MAX_RESPONSIVENESS;
constexpr int kReadTimeoutMilliseconds = 1;

// How much a running count grew from one reading to the next; a count that
// wrapped around its width has still grown.
uint64_t Growth(uint64_t from, uint64_t to) { return to - from; }

bool SameQueue(const RootQueueState& first, const RootQueueState& second) {
  return first.known == second.known && first.holds_frames == second.holds_frames &&
         first.handle == second.handle && first.kind == second.kind;
}

// Whether the frame may still stand in the root queue at `now`, a reading
// of the same queue as `before`: the queue holds frames, and has not yet
// handed on as many as stood ahead of the frame, and it.
bool MayBeInQueue(const LinkState& before, const LinkState& now) {
  if (!before.queue.holds_frames || now.queue.backlog == 0) return false;
  if (!before.queue.handed_on_known || !now.queue.handed_on_known) return true;
  return Growth(before.queue.handed_on, now.queue.handed_on) < before.queue.backlog + 1;
}

// A system without a count of the frames the link sent: the frame counts
// as out unless the link dropped frames meanwhile.
void CheckOnce(const pcap_if_t& adapter, Platform& platform, SaveAttempt* attempt) {
  const LinkState& before = attempt->before;
  LinkState& after = attempt->after;
  attempt->after_read = platform.ReadLinkState(adapter, &after);
  attempt->readings_after = 1;
  if (!attempt->after_read) {
    attempt->step = SaveStep::kUnreadableAfter;
    return;
  }
  if (after.gone) {
    attempt->step = SaveStep::kGoneAfter;
  } else if (Growth(before.frames_dropped, after.frames_dropped) != 0 ||
             Growth(before.queue.drops, after.queue.drops) != 0) {
    attempt->step = SaveStep::kDropped;
  }
}

// Follows the frame from the send until the link's own count shows it sent,
// something shows it may be lost, or the wait is over. The frame is out once
// the link's device has taken (counted as sent) the frames that stood in
// the root queue before it, and it; frames queued behind it never delay the
// answer. A frame the link threw away, or the queue while it could hold the
// frame, may be this one; a queue removed or replaced while it could hold
// the frame took it along; a link that loses its carrier empties its queue
// without a drop counted. Looked at again at once, and then every
// kTransmitPollMilliseconds: an idle link has counted the frame by the time
// the send returns.
void FollowTheFrame(const pcap_if_t& adapter, Platform& platform, uint64_t sent_at,
                    SaveAttempt* attempt) {
  const LinkState& before = attempt->before;
  LinkState& after = attempt->after;
  const uint64_t ahead = before.queue.holds_frames ? before.queue.backlog : 0;
  // Until the queue is seen to have handed the frame on, it may hold it.
  bool may_be_in_queue = before.queue.holds_frames;
  bool queue_changed = false;
  for (;;) {
    attempt->after_read = platform.ReadLinkState(adapter, &after);
    ++attempt->readings_after;
    attempt->waited_milliseconds =
        static_cast<uint32_t>(platform.MonotonicMilliseconds() - sent_at);
    if (attempt->after_read && after.gone) {
      attempt->step = SaveStep::kGoneAfter;
      return;
    }
    // An answer without the count cannot tell; it is never taken for none
    // sent.
    if (!attempt->after_read || !after.frames_sent_known) {
      attempt->step = SaveStep::kUnreadableAfter;
      return;
    }
    if (!queue_changed && !SameQueue(before.queue, after.queue)) {
      queue_changed = true;
      if (may_be_in_queue) {
        attempt->step = SaveStep::kQueueReplaced;
        return;
      }
    }
    // Counted before the frame is known to be out: the frame may be among
    // them. A queue that only refuses frames on arrival, and says so, never
    // dropped one it took without a word.
    if (Growth(before.frames_dropped, after.frames_dropped) != 0 ||
        (!queue_changed && may_be_in_queue && !before.queue.drops_only_refused &&
         Growth(before.queue.drops, after.queue.drops) != 0)) {
      attempt->step = SaveStep::kDropped;
      return;
    }
    if (Growth(before.frames_sent, after.frames_sent) >= ahead + 1) return;
    if (!queue_changed) may_be_in_queue = may_be_in_queue && MayBeInQueue(before, after);
    if (!after.carries_frames) {
      attempt->step = SaveStep::kCarrierLost;
      return;
    }
    if (attempt->waited_milliseconds >= kTransmitWaitMilliseconds) {
      attempt->step = may_be_in_queue ? SaveStep::kHeldInQueue : SaveStep::kNotTaken;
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
// no success. Every reading is kept in `attempt`. True when the frame may
// be handed over.
bool ReadyToSend(const pcap_if_t& adapter, Platform& platform, SaveAttempt* attempt) {
  const LinkState& before = attempt->before;
  attempt->before_read = platform.ReadLinkState(adapter, &attempt->before);
  if (!attempt->before_read) {
    attempt->step = SaveStep::kUnreadableBefore;
    return false;
  }
  if (before.gone) {
    attempt->step = SaveStep::kGoneBefore;
    return false;
  }
  if (!before.carries_frames) {
    attempt->step = SaveStep::kNoCarrier;
    return false;
  }
  return true;
}

void SendThroughLink(pcap_t* handle, const SettingValues& values, const pcap_if_t& adapter,
                     const CaptureLibraryEntryPoints& library, Platform& platform,
                     SaveAttempt* attempt) {
  if (!ReadyToSend(adapter, platform, attempt)) return;
  SettingsFrame = ComposeSettingsFrame(values);
  if (library.pcap_sendpacket(handle, SettingsFrame.data(),
                              static_cast<int>(SettingsFrame.size())) != 0) {
    attempt->step = SaveStep::kSendRefused;
    return;
  }
  if (!attempt->before.frames_sent_known) {
    CheckOnce(adapter, platform, attempt);
    return;
  }
  FollowTheFrame(adapter, platform, platform.MonotonicMilliseconds(), attempt);
}

// Collects what the platform writes of a cause, for the outcome.
class CollectedText : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override { text_.append(bytes, length); }
  size_t Read(char* /*buffer*/, size_t /*room*/) override { return 0; }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

void DropLineBreak(std::string* line) {
  if (!line->empty() && line->back() == '\n') line->pop_back();
}

// The failure line names the adapter the operator chose; what the system can
// tell of the cause follows it, since the capture library's own error text
// is no help to an operator (one text stands for several causes).
SaveOutcome Failed(const char* what, const pcap_if_t& adapter, const SaveAttempt& attempt,
                   Platform& platform, TextEncoding encoding) {
  SaveOutcome outcome;
  outcome.failure = what + VisibleText(adapter.description, encoding);
  CollectedText cause;
  Console console(cause, encoding);
  platform.ExplainSaveFailure(adapter, attempt, console);
  console.Flush();
  outcome.cause = cause.text();
  DropLineBreak(&outcome.cause);
  return outcome;
}

constexpr char kOpenFailure[] = "Failure - selected adapter could not be opened: ";
constexpr char kSendFailure[] = "Failure - settings could not be sent: ";

// Opens the adapter as Save does and lets it settle; null, with the failure
// in *outcome, when it cannot be opened.
pcap_t* OpenForSave(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                    Platform& platform, TextEncoding encoding, SaveOutcome* outcome) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = library.pcap_open(adapter.name, kSnapshotLength, kOpenFlags,
                                     kReadTimeoutMilliseconds, nullptr, errbuf);
  if (handle == nullptr) {
    SaveAttempt attempt;
    attempt.step = SaveStep::kOpenRefused;
    *outcome = Failed(kOpenFailure, adapter, attempt, platform, encoding);
    return nullptr;
  }
  platform.Pause(kSettleMilliseconds);
  return handle;
}

}  // namespace

SaveOutcome SaveValues(const SettingValues& values, const pcap_if_t& adapter,
                       const CaptureLibraryEntryPoints& library, Platform& platform,
                       TextEncoding encoding) {
  SaveOutcome outcome;
  pcap_t* handle = OpenForSave(adapter, library, platform, encoding, &outcome);
  if (handle == nullptr) return outcome;
  SaveAttempt attempt;
  SendThroughLink(handle, values, adapter, library, platform, &attempt);
  library.pcap_close(handle);
  if (attempt.step != SaveStep::kSaved) {
    return Failed(kSendFailure, adapter, attempt, platform, encoding);
  }
  outcome.saved = true;
  return outcome;
}

SaveOutcome TrySaveWithoutSending(const pcap_if_t& adapter,
                                  const CaptureLibraryEntryPoints& library, Platform& platform,
                                  TextEncoding encoding) {
  SaveOutcome outcome;
  pcap_t* handle = OpenForSave(adapter, library, platform, encoding, &outcome);
  if (handle == nullptr) return outcome;
  SaveAttempt attempt;
  const bool ready = ReadyToSend(adapter, platform, &attempt);
  library.pcap_close(handle);
  if (!ready) return Failed(kSendFailure, adapter, attempt, platform, encoding);
  outcome.saved = true;
  return outcome;
}

bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console) {
  SettingValues values;
  for (int index = 0; index < kSettingCount; ++index) values[index] = SettingsTable[index].value;
  const SaveOutcome outcome = SaveValues(values, adapter, library, platform, console.encoding());
  if (outcome.saved) {
    console << "Settings Saved !!!\n";
    return true;
  }
  console << outcome.failure.c_str() << "\n";
  if (!outcome.cause.empty()) console << outcome.cause.c_str() << "\n";
  return false;
}
