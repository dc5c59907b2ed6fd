#include "platform/windows/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>

void OpenMissingStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    // -1: the descriptor is closed or has no valid handle; -2: the runtime's
    // mark for a standard stream of a process started without one.
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle != -1 && handle != -2) continue;
    const int opened = _open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0 || opened == descriptor) continue;
    // The runtime hands the new handle to the process's standard handle
    // too, so the console calls on it find a harmless device.
    _dup2(opened, descriptor);
    _close(opened);
  }
}
