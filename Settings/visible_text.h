// Text that came from outside the program, made safe to show: interface
// names and aliases, a USB device's own strings and the capture library's
// descriptions are data, and must never steer the operator's terminal (a
// forged "Settings Saved !!!", a retitled window, a line shown reversed). The
// program often runs as root, and a USB stick chooses its own strings.
//
// What is shown reads one way only: a byte that is not shown as it is
// appears as a backslash, 'x' and two lower-case hex digits, and a backslash
// of the text is itself shown so (\x5c), so an escape on the screen always
// stands for exactly one byte of the text.
#pragma once

#include <string>

// How the operator's terminal takes the bytes of a text.
enum class TextEncoding {
  // UTF-8, as Linux names, aliases and USB strings are. Kept as they are:
  // well-formed, shortest-form UTF-8 of printable characters. Escaped, each
  // byte on its own: every byte that is not part of such a sequence
  // (overlong forms, surrogates, code points above U+10FFFF, cut-off
  // sequences, stray continuation bytes), the C0 controls, DEL, the C1
  // controls U+0080 to U+009F, the format characters of Unicode 15 (general
  // category Cf: the bidi overrides and isolates, zero-width characters,
  // U+FEFF and the like) and the line and paragraph separators U+2028 and
  // U+2029. A terminal takes a lone 0x9B as CSI where UTF-8 is off, and a
  // bidi terminal reorders what follows an override.
  kUtf8,
  // A single-byte code page, as a Windows console's: every byte above 0x7F
  // is one of its printable characters and is kept, apart from the pairs
  // C2 80 to C2 9F, which a console set to UTF-8 takes as C1 controls. Bytes
  // below 0x20 and 0x7F are escaped.
  kCodePage,
};

// `text` as the operator may see it on a terminal that reads `encoding`; a
// null text is the empty text.
std::string VisibleText(const char* text, TextEncoding encoding);

// Text the operator typed or wrote into a file of theirs (a plan's path, its
// keys, the plan reader's words quoting it): shown as VisibleText shows it,
// but with each backslash as it is. A Windows path is made of them, and the
// operator knows what they typed: "C:\plans\lab.toml" must not come back as
// "C:\x5cplans\x5clab.toml". Controls and invisible characters are still
// escaped, so it can steer no terminal either.
std::string VisibleTypedText(const char* text, TextEncoding encoding);
