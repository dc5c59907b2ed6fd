// A Windows program may start without a standard handle (closed by its
// parent, or started from a program that has no console). The C runtime's
// descriptors 0, 1 and 2 then lead nowhere, and the next file the runtime
// opens would take one of their numbers.
#pragma once

// Opens the NUL device on each of the runtime's descriptors 0, 1 and 2
// that has no handle behind it, read-only for input and write-only for
// output: a missing input reads as its end, a missing output takes the
// console's text and drops it. Call it before anything else opens a file.
void OpenMissingStandardStreams();
