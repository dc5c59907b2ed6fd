// The numbered menu through which the operator edits and saves the settings.
#pragma once

#include <functional>

#include "console.h"

constexpr int kMenuSave = 9;
constexpr int kMenuQuit = 10;

// The rule line above and below the adapter's label.
extern const char kMenuRuleLine[];

// Shows the menu under `adapter_label` and acts on the operator's numbers
// until Quit or the end of input. `save` sends the settings; whatever it
// answers, the menu shows again.
void RunSettingsMenu(const char* adapter_label, Console& console,
                     const std::function<bool()>& save);
