#include "frame/save_settings.h"

#include "frame/settings_frame.h"
#include "platform/platform.h"
#include "settings_table.h"

namespace {

// Only the frame goes out: nothing is captured on the handle, so it needs no
// more of each packet than the headers and no read buffering.
constexpr int kSnapshotLength = 30;
constexpr int kOpenFlags = PCAP_OPENFLAG_PROMISCUOUS | PCAP_OPENFLAG_NOCAPTURE_LOCAL |
                           PCAP_OPENFLAG_MAX_RESPONSIVENESS;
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

// The capture library takes a frame for a link without carrier as readily
// as for one with it, and the system then drops it unseen: the operator
// would read "Settings Saved !!!" while nothing reached the device. So the
// link is asked before the send, and its drop count and queue after it,
// wherever the system can tell. Every reading is kept in `attempt`.
void SendThroughLink(pcap_t* handle, const pcap_if_t& adapter,
                     const CaptureLibraryEntryPoints& library, Platform& platform,
                     SaveAttempt* attempt) {
  LinkState& before = attempt->before;
  attempt->before_read = platform.ReadLinkState(adapter, &before);
  const bool known = attempt->before_read;
  if (known && !before.carries_frames) {
    attempt->step = before.gone ? SaveStep::kGoneBefore : SaveStep::kNoCarrier;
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
  if (!known) return;
  LinkState& after = attempt->after;
  attempt->after_read = platform.ReadLinkState(adapter, &after);
  if (!attempt->after_read) return;
  ++attempt->readings_after;
  const auto drops = [](const LinkState& state) {
    return state.frames_dropped + state.queue.drops;
  };
  // A frame the queue still holds may yet be thrown away, or go with the
  // queue when it is removed, and nobody would hear of it: it is out only
  // once the queue has handed it on, and a drop meanwhile ends the wait. A
  // link that loses carrier meanwhile has its queue emptied without a drop
  // counted, so it must still carry frames when the queue is found empty.
  for (unsigned waited = 0; after.queue.backlog != 0 && drops(after) == drops(before);
       waited += kQueuePollMilliseconds) {
    if (waited >= kQueueWaitMilliseconds) {
      attempt->step = SaveStep::kHeldInQueue;
      return;
    }
    platform.Pause(kQueuePollMilliseconds);
    attempt->waited_milliseconds = waited + kQueuePollMilliseconds;
    attempt->after_read = platform.ReadLinkState(adapter, &after);
    if (!attempt->after_read) {
      attempt->step = SaveStep::kUnreadableAfter;
      return;
    }
    ++attempt->readings_after;
    if (!after.carries_frames) {
      attempt->step = after.gone ? SaveStep::kGoneAfter : SaveStep::kCarrierLost;
      return;
    }
  }
  if (drops(after) != drops(before)) attempt->step = SaveStep::kDropped;
}

}  // namespace

bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console) {
  SaveAttempt attempt;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = library.pcap_open(adapter.name, kSnapshotLength, kOpenFlags,
                                     kReadTimeoutMilliseconds, nullptr, errbuf);
  if (handle == nullptr) {
    attempt.step = SaveStep::kOpenRefused;
    ReportFailure(console, "Failure - selected adapter could not be opened: ", adapter, attempt,
                  platform);
    return false;
  }
  platform.Pause(kSettleMilliseconds);
  SendThroughLink(handle, adapter, library, platform, &attempt);
  library.pcap_close(handle);
  if (attempt.step != SaveStep::kSaved) {
    ReportFailure(console, "Failure - settings could not be sent: ", adapter, attempt, platform);
    return false;
  }
  console << "Settings Saved !!!\n";
  return true;
}
