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
                   Platform& platform) {
  console << what;
  console.WriteOutsideText(adapter.description);
  console << "\n";
  platform.ExplainSaveFailure(adapter, console);
}

// The capture library takes a frame for a link without carrier as readily
// as for one with it, and the system then drops it unseen: the operator
// would read "Settings Saved !!!" while nothing reached the device. So the
// link is asked before the send, and its drop count after it, wherever the
// system can tell.
bool SendThroughLink(pcap_t* handle, const pcap_if_t& adapter,
                     const CaptureLibraryEntryPoints& library, Platform& platform) {
  LinkState before;
  const bool known = platform.ReadLinkState(adapter, &before);
  if (known && !before.carries_frames) return false;

  SettingValues values;
  for (int index = 0; index < kSettingCount; ++index) values[index] = SettingsTable[index].value;
  SettingsFrame = ComposeSettingsFrame(values);
  if (library.pcap_sendpacket(handle, SettingsFrame.data(),
                              static_cast<int>(SettingsFrame.size())) != 0) {
    return false;
  }
  if (!known) return true;
  LinkState after;
  return !platform.ReadLinkState(adapter, &after) ||
         after.frames_dropped == before.frames_dropped;
}

}  // namespace

bool SaveSettings(const pcap_if_t& adapter, const CaptureLibraryEntryPoints& library,
                  Platform& platform, Console& console) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = library.pcap_open(adapter.name, kSnapshotLength, kOpenFlags,
                                     kReadTimeoutMilliseconds, nullptr, errbuf);
  if (handle == nullptr) {
    ReportFailure(console, "Failure - selected adapter could not be opened: ", adapter, platform);
    return false;
  }
  platform.Pause(kSettleMilliseconds);
  const bool sent = SendThroughLink(handle, adapter, library, platform);
  library.pcap_close(handle);
  if (!sent) {
    ReportFailure(console, "Failure - settings could not be sent: ", adapter, platform);
    return false;
  }
  console << "Settings Saved !!!\n";
  return true;
}
