// The program's text on its way to a Windows console. A console shows bytes
// in its own output code page (the OEM one, 437 or 850, unless set), which is
// neither the ANSI code page of the capture library's descriptions nor the
// UTF-8 of a plan's path: one line could mix them and show both wrong. So
// the program says which code page its bytes are in, and a console is
// handed characters (WriteConsoleW), converted from it, whatever its own
// code page; a file or a pipe gets the bytes as they are, byte for byte.
#pragma once

#include <windows.h>

#include <cstddef>

class Terminal;

// The code page of everything the program writes from now on: CP_ACP until
// told (the settings program: its own texts are ASCII, its outside texts
// the capture library's), CP_UTF8 for the segment program.
void ShowStandardTextAs(UINT code_page);

// Writes `bytes` to the runtime's descriptor `descriptor` (1 or 2), as
// above; line ends are CR LF on both ways, as the text-mode runtime writes
// them. A closed pipe or a full disk: the rest is dropped, and the answer is
// false (a console takes what it is given).
bool WriteStandardText(int descriptor, const char* bytes, size_t length);

// The program's standard error, written so.
Terminal& StandardErrorTerminal();
