/*
 * Runs the dialogue in a fixed order: prepare the console, load the capture library's entry
 * points, choose an adapter, then run the menu with a save callback bound to that adapter. An
 * ending before the menu skips the rest, and all of them meet at one flush and status 0.
 */
#include "run_sequence.h"

#include "adapter/adapter_choice.h"
#include "frame/save_settings.h"
#include "platform/platform.h"
#include "settings_menu.h"
#include "settings_table.h"

CaptureLibraryEntryPoints CaptureLibrary;

bool LoadCaptureLibrary(Platform& platform) {
  CaptureLibraryEntryPoints loaded;
  if (!platform.LoadCaptureLibrary(&loaded)) return false;
  // Copied only after a successful load, so a failure leaves the global entry points as they were.
  CaptureLibrary = loaded;
  return true;
}

int RunSettingsProgram(Platform& platform, Console& console) {
  platform.PrepareConsole();
  console << "+++  OXAPelorn settings example app (v" << kVersionNumber << ")\n\n";

  if (!LoadCaptureLibrary(platform)) {
    console << platform.LibraryFailureMessage();
  } else {
    switch (ChooseAdapter(CaptureLibrary, platform, console)) {
      case AdapterChoice::kListUnreadable:
        console << "Problem reading NIC config\n";
        break;
      case AdapterChoice::kNoAdapter:
        console << "There is no OXA-Pelorn device connected\n";
        break;
      case AdapterChoice::kEndOfInput:
        break;
      case AdapterChoice::kChosen: {
        // The table is global: without this reset a second run would show the first one's values.
        InitSettingsTable();
        const pcap_if_t& adapter = *SelectedAdapter;
        RunSettingsMenu(AdapterLabel, console,
                        [&] { return SaveSettings(adapter, CaptureLibrary, platform, console); });
        break;
      }
    }
  }
  // Every ending, the operator's Quit included, is a normal one.
  console.Flush();
  return 0;
}
