// Text that came from outside the program, made safe to show: interface
// names and aliases, a USB device's own strings and the capture library's
// descriptions are data, and must never steer the operator's terminal (a
// forged "Settings Saved !!!", a retitled window). The program often runs as
// root, and a USB stick chooses its own strings.
#pragma once

#include <string>

// `text` with every control character shown as a visible escape, a
// backslash, 'x' and two lower-case hex digits per byte: bytes below 0x20,
// 0x7F, and the C1 controls U+0080 to U+009F written in UTF-8 (both of their
// bytes). Everything else, valid UTF-8 included, is kept byte for byte. A
// null text is the empty text.
std::string VisibleText(const char* text);
