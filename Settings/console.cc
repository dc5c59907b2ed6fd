#include "console.h"

#include <istream>
#include <limits>
#include <ostream>

ReadOutcome ReadNumber(Console& console, int32_t* number) {
  console.out.flush();
  int32_t read = 0;
  if (console.in >> read) {
    *number = read;
    return ReadOutcome::kNumber;
  }
  if (console.in.eof()) return ReadOutcome::kEndOfInput;
  console.in.clear();
  console.in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  // A bad answer on the very last line of input: nothing follows it.
  if (console.in.eof()) return ReadOutcome::kEndOfInput;
  return ReadOutcome::kNotANumber;
}
