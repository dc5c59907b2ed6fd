#include "settings_menu.h"

#include "settings_table.h"

const char kMenuRuleLine[] = "\x1b[1;37m******************************************\x1b[0m\n";

namespace {

void ShowMenu(const char* adapter_label, Console& out) {
  out << "\n" << kMenuRuleLine << adapter_label << "\n" << kMenuRuleLine;
  for (int index = 0; index < kSettingCount; ++index) {
    const SettingEntry& row = SettingsTable[index];
    out << static_cast<int32_t>(index) << ": " << row.name << " [ " << row.value << " ]\n";
  }
  out << static_cast<int32_t>(kMenuSave) << ": Save Settings and Reset Configuration\n";
  out << static_cast<int32_t>(kMenuQuit) << ": Quit\n";
  out << "\n";
  out << "Select Setting\n";
}

// Asks for a new value of one setting until a number or the end of input
// arrives. False at the end of input.
bool EditSetting(int index, Console& console) {
  SettingEntry& row = SettingsTable[index];
  for (;;) {
    console << row.prompt << "\n";
    int32_t value = 0;
    switch (console.ReadNumber(&value)) {
      case ReadOutcome::kNumber:
        // Stored as typed: the ranges in the prompts guide the operator, and
        // the device takes only the low bits that its field holds.
        row.value = value;
        return true;
      case ReadOutcome::kNotANumber:
        continue;
      case ReadOutcome::kEndOfInput:
        return false;
    }
  }
}

}  // namespace

void RunSettingsMenu(const char* adapter_label, Console& console,
                     const std::function<bool()>& save) {
  for (;;) {
    ShowMenu(adapter_label, console);
    int32_t choice = 0;
    switch (console.ReadNumber(&choice)) {
      case ReadOutcome::kEndOfInput:
        return;
      case ReadOutcome::kNotANumber:
        continue;
      case ReadOutcome::kNumber:
        break;
    }
    if (choice == kMenuSave) {
      save();
    } else if (choice == kMenuQuit) {
      return;
    } else if (choice >= 0 && choice < kSettingCount) {
      if (!EditSetting(choice, console)) return;
    }
    // Any other number names no setting: the menu simply shows again.
  }
}
