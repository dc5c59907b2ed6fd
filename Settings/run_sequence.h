// The program from start to end: banner, capture library, adapter, settings
// menu. Every way the run ends gives exit status 0.
#pragma once

#include "console.h"

class Platform;

constexpr int kVersionNumber = 3;

// Loads the capture library through the platform into CaptureLibrary.
bool LoadCaptureLibrary(Platform& platform);

// Runs the whole dialogue on `console`; answers the process exit status.
int RunSettingsProgram(Platform& platform, Console& console);
