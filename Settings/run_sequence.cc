#include "run_sequence.h"

#include <ostream>

#include "adapter/adapter_choice.h"
#include "frame/save_settings.h"
#include "platform/platform.h"
#include "settings_menu.h"
#include "settings_table.h"

CaptureLibraryEntryPoints CaptureLibrary;

bool LoadCaptureLibrary(const Platform& platform) {
  CaptureLibraryEntryPoints loaded;
  if (!platform.load_capture_library(&loaded)) return false;
  CaptureLibrary = loaded;
  return true;
}

int RunSettingsProgram(const Platform& platform, Console& console) {
  platform.enable_escape_sequences();
  console.out << "+++  OXAPelorn settings example app (v" << kVersionNumber << ")\n\n";

  if (!LoadCaptureLibrary(platform)) {
    console.out << "Could not find wpcap.dll - please install "
                << platform.capture_library_download_address << "\n";
    console.out.flush();
    return 0;
  }

  switch (ChooseAdapter(platform, console)) {
    case AdapterChoice::kListUnreadable:
      console.out << "Problem reading NIC config\n";
      console.out.flush();
      return 0;
    case AdapterChoice::kNoAdapter:
      console.out << "There is no OXA-Pelorn device connected\n";
      console.out.flush();
      return 0;
    case AdapterChoice::kEndOfInput:
      console.out.flush();
      return 0;
    case AdapterChoice::kChosen:
      break;
  }

  InitSettingsTable();
  const pcap_if_t& adapter = *SelectedAdapter;
  RunSettingsMenu(AdapterLabel, console,
                  [&] { return SaveSettings(adapter, platform, console.out); });
  console.out.flush();
  return 0;
}
