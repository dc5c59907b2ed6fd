#include "adapter/adapter_choice.h"

#include <cstdio>

#include "hardware_address.h"
#include "platform/platform.h"

pcap_if_t* SelectedAdapter = nullptr;

// The capture library's device list, kept for the whole run: the selected
// adapter lives inside it, and the list is never released.
pcap_if_t* DeviceList = nullptr;
char AdapterLabel[kAdapterLabelBytes];

namespace {

// The list puts a blank on each side of the product name; the label of an
// adapter picked out of several has none. Operators know both as they are.
constexpr const char kListLabelFormat[] =
    "\x1b[1;32m OXA-Pelorn \x1b[0m\x1b[1;33m %x:%x:%x \x1b[0m";
constexpr const char kChoiceLabelFormat[] =
    "\x1b[1;32mOXA-Pelorn\x1b[0m\x1b[1;33m %x:%x:%x \x1b[0m";

void FormatLabel(const char* format, Platform& platform, const pcap_if_t& device) {
  // An address that cannot be found shows as 0:0:0, never as the bytes of
  // an earlier adapter's lookup.
  HardwareAddress address{};
  platform.FindHardwareAddress(device, &address);
  static_cast<void>(std::snprintf(
      AdapterLabel, sizeof AdapterLabel, format, static_cast<unsigned>(address.bytes[3]),
      static_cast<unsigned>(address.bytes[4]), static_cast<unsigned>(address.bytes[5])));
}

}  // namespace

bool IsOxaPelornAdapter(const pcap_if_t& device) {
  return device.description != nullptr && DescribesAnAdapter(device.description);
}

bool ReadDeviceList(const CaptureLibraryEntryPoints& library, pcap_if_t** devices) {
  // The library's error text is never shown: the operator gets one plain
  // message instead.
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* listed = nullptr;
  if (library.pcap_findalldevs_ex(kLocalCaptureSource, nullptr, &listed, errbuf) == -1) {
    return false;
  }
  DeviceList = listed;
  *devices = listed;
  return true;
}

pcap_if_t* NextAdapter(pcap_if_t* device) {
  while (device != nullptr && !IsOxaPelornAdapter(*device)) device = device->next;
  return device;
}

AdapterChoice ChooseAdapter(const CaptureLibraryEntryPoints& library, Platform& platform,
                            Console& console) {
  SelectedAdapter = nullptr;
  pcap_if_t* devices = nullptr;
  if (!ReadDeviceList(library, &devices)) return AdapterChoice::kListUnreadable;

  int matches = 0;
  for (pcap_if_t* device = NextAdapter(devices); device != nullptr;
       device = NextAdapter(device->next)) {
    ++matches;
    FormatLabel(kListLabelFormat, platform, *device);
    console << matches << ": " << AdapterLabel << "\n";
    SelectedAdapter = device;
  }
  if (matches == 0) return AdapterChoice::kNoAdapter;
  if (matches == 1) return AdapterChoice::kChosen;

  int32_t wanted = 0;
  for (;;) {
    console << "\nSelect Adapter\n";
    const ReadOutcome outcome = console.ReadNumber(&wanted);
    if (outcome == ReadOutcome::kEndOfInput) return AdapterChoice::kEndOfInput;
    if (outcome == ReadOutcome::kNumber) break;
  }

  // A number that names no listed adapter leaves the last one selected, with
  // the label it was listed under.
  int count = 0;
  for (pcap_if_t* device = NextAdapter(devices); device != nullptr;
       device = NextAdapter(device->next)) {
    ++count;
    if (count == wanted) {
      FormatLabel(kChoiceLabelFormat, platform, *device);
      SelectedAdapter = device;
    }
  }
  return AdapterChoice::kChosen;
}
