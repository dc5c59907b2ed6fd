// Interface names, aliases and USB strings reach a Linux program as UTF-8,
// the encoding its terminals read; a byte that is not UTF-8 is no character
// there, and may be a control to a terminal in an 8-bit mode.
#include "platform/platform.h"

TextEncoding NativeTextEncoding() { return TextEncoding::kUtf8; }
