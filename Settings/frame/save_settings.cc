#include "frame/save_settings.h"

#include <ostream>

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

const char* DescriptionOf(const pcap_if_t& adapter) {
  return adapter.description == nullptr ? "" : adapter.description;
}

}  // namespace

bool SaveSettings(const pcap_if_t& adapter, const Platform& platform,
                  std::ostream& out) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = CaptureLibrary.pcap_open(adapter.name, kSnapshotLength, kOpenFlags,
                                            kReadTimeoutMilliseconds, nullptr, errbuf);
  if (handle == nullptr) {
    out << "Failure - selected adapter could not be opened: " << DescriptionOf(adapter)
        << "\n";
    return false;
  }
  platform.pause(kSettleMilliseconds);

  SettingValues values;
  for (int index = 0; index < kSettingCount; ++index) values[index] = SettingsTable[index].value;
  SettingsFrame = ComposeSettingsFrame(values);

  const int sent = CaptureLibrary.pcap_sendpacket(
      handle, SettingsFrame.data(), static_cast<int>(SettingsFrame.size()));
  CaptureLibrary.pcap_close(handle);
  if (sent != 0) {
    out << "Failure - settings could not be sent: " << DescriptionOf(adapter) << "\n";
    return false;
  }
  out << "Settings Saved !!!\n";
  return true;
}
