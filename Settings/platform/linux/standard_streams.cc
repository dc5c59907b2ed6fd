#include "platform/linux/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

// Every lower standard descriptor is open by the time `descriptor` is
// filled, so a new descriptor is numbered `descriptor` or higher; it is
// moved down when higher.
void MoveTo(int opened, int descriptor) {
  if (opened == descriptor) return;
  dup2(opened, descriptor);
  close(opened);
}

// A pipe without a writer reads as the end of input; one without a reader
// fails every write (EPIPE, its signal ignored for the run), as an output
// that is gone.
void OpenPipeEnd(int descriptor) {
  int ends[2];
  if (pipe(ends) != 0) return;
  const bool input = descriptor == STDIN_FILENO;
  const int kept = input ? ends[0] : ends[1];
  const int dropped = input ? ends[1] : ends[0];
  // dup2 onto the dropped end closes it on the way.
  MoveTo(kept, descriptor);
  if (dropped != descriptor) close(dropped);
}

}  // namespace

void OpenMissingStandardStreams(const char* null_device) {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (IsOpen(descriptor)) continue;
    const int opened = open(null_device, descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0) {
      MoveTo(opened, descriptor);
    } else {
      OpenPipeEnd(descriptor);
    }
  }
}
