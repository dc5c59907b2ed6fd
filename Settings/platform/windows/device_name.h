// Windows takes some file names for devices wherever they stand in a path:
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, and the console's CONIN$
// and CONOUT$, in any letter case, with any extension (C:\plans\com1.toml is
// the serial port). Opening one and reading from it waits for the device,
// for ever where nothing comes, so such a name is told before it is opened.
#pragma once

#include <string>

// The device the last part of `path` (UTF-8) names, in upper case ("COM1"),
// or "" for a name that is no device's. Paths of the form \\?\... and
// \\.\... are taken as they are written, without this reading, and give "".
std::string DeviceNameIn(const std::string& path);
