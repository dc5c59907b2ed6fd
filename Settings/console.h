// The operator's terminal: where questions go and answers come from. The
// program uses the process's standard streams; tests use string streams.
#pragma once

#include <cstdint>
#include <iosfwd>

struct Console {
  std::istream& in;
  std::ostream& out;
};

enum class ReadOutcome {
  kNumber,      // *number holds what was typed
  kNotANumber,  // not a number, or too large for 32 bits; the line was dropped
  kEndOfInput,  // nothing more will ever come
};

// Reads one signed decimal integer the way formatted stream extraction does:
// leading white space and line breaks skipped, an optional sign, digits up to
// the first character that cannot continue the number; what follows stays for
// the next read. Everything written so far is flushed first, so the operator,
// or a program driving the tool through a pipe, sees the question before the
// answer is awaited. A bad answer is dropped with the rest of its line so that
// the caller can ask again instead of reading the same bad characters forever.
ReadOutcome ReadNumber(Console& console, int32_t* number);
