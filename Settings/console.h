// The operator's console: the program's own writer and number reader over a
// Terminal. Output is gathered and handed over in one piece before each
// answer is awaited, so every question reaches the screen whole (a Windows
// console otherwise redraws once per character and tears colour sequences
// apart) and no answer is awaited before its question is out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal.h"
#include "visible_text.h"

enum class ReadOutcome {
  kNumber,      // *number holds what was typed
  kNotANumber,  // not a number, or too large for 32 bits; the line was dropped
  kEndOfInput,  // nothing more will ever come
};

class Console {
 public:
  // Outside text is shown for a terminal that reads `encoding`.
  Console(Terminal& terminal, TextEncoding encoding) : terminal_(terminal), encoding_(encoding) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The program's own text, byte for byte.
  Console& operator<<(const char* text);
  // Decimal, with a minus sign when negative, no width or leading zeros.
  Console& operator<<(int32_t number);
  // Text that came from outside the program (an interface name or alias, a
  // USB device's strings, the capture library's descriptions): shown as
  // data, every byte a terminal could act on or read two ways as a visible
  // escape, so that it can never steer the operator's terminal.
  Console& WriteOutsideText(const char* text);
  // Text the operator typed or wrote (a path, a plan's keys and what the
  // plan reader quotes of it): shown as outside text, with each backslash
  // as it is (VisibleTypedText).
  Console& WriteTypedText(const char* text);

  // Hands everything written so far to the terminal.
  void Flush();

  // Bytes written to the console since it was made, handed over or not.
  size_t bytes_written() const { return bytes_written_; }

  // How the terminal takes outside text: another console meant for the same
  // terminal shows it the same way.
  TextEncoding encoding() const { return encoding_; }

  // Reads one signed decimal integer as formatted stream extraction does:
  // leading white space and line breaks skipped, an optional sign, digits up
  // to the first character that cannot continue the number; what follows
  // stays for the next read. Everything written so far is flushed first. A
  // bad answer (no digits, or a number that does not fit 32 bits) is dropped
  // with the rest of its line, so that the caller can ask again instead of
  // reading the same bad characters forever.
  ReadOutcome ReadNumber(int32_t* number);

 private:
  void Append(const char* bytes, size_t length);
  // The next byte of input without taking it; -1 once the input has ended.
  int Peek();
  // Drops input up to and including the next line break; false when the
  // input ended first.
  bool DropRestOfLine();

  Terminal& terminal_;
  const TextEncoding encoding_;
  std::string pending_;
  size_t bytes_written_ = 0;

  char input_[4096];
  size_t input_next_ = 0;
  size_t input_end_ = 0;
  bool input_ended_ = false;
};
