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
  } else {
    switch (ChooseAdapter(platform, console)) {
      case AdapterChoice::kListUnreadable:
        console.out << "Problem reading NIC config\n";
        break;
      case AdapterChoice::kNoAdapter:
        console.out << "There is no OXA-Pelorn device connected\n";
        break;
      case AdapterChoice::kEndOfInput:
        break;
      case AdapterChoice::kChosen: {
        InitSettingsTable();
        const pcap_if_t& adapter = *SelectedAdapter;
        RunSettingsMenu(AdapterLabel, console,
                        [&] { return SaveSettings(adapter, platform, console.out); });
        break;
      }
    }
  }
  // Every ending, the operator's Quit included, is a normal one.
  console.out.flush();
  return 0;
}
