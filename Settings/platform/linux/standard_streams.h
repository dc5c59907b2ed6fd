// Descriptors 0, 1 and 2 are the standard streams by convention only. A
// program started with one of them closed (`<&-`, `>&-`, a careless parent)
// hands its number to the next file or socket it opens: the link questions'
// netlink socket became the operator's input, and the console wrote its
// text into that socket. Root's programs are not spared: the C library
// reopens closed streams only for set-user-ID and capability programs.
#pragma once

// Puts `null_device` (the system's /dev/null) on each of descriptors 0, 1
// and 2 that is not open, read-only for input and write-only for output, so
// that a closed input reads as its end and a closed output takes text
// nowhere. Where the device cannot be opened (a bare chroot), a pipe whose
// other end is closed at once does the same. Call it before anything else
// opens a descriptor.
void OpenMissingStandardStreams(const char* null_device);
