// The digits of a plan's floating-point value, read for the TOML reader.
//
// toml++ reads them with std::from_chars. libstdc++'s double overload
// catches an exception inside (its fallback allocates), and so would bring
// the C++ runtime's whole exception machinery into a program built to hold
// none. A plan has no use for a float but to refuse it, and the reader needs
// only its value: so the program's link sends the reader's calls to
// float_text_wrap.cc (--wrap, Segment/CMakeLists.txt), where the C library's
// strtod reads the same digits. The program never sets a locale, so the
// decimal point is '.'.
#include "float_text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

std::from_chars_result ReadFloatText(const char* first, const char* last, double* value) {
  // strtod wants its text terminated; the reader hands over a piece of the plan.
  const std::string digits(first, last);
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(digits.c_str(), &end);
  const char* stop = first + (end - digits.c_str());
  if (stop == first) return {first, std::errc::invalid_argument};
  // As from_chars does, a value out of range leaves *value as it was.
  if (errno == ERANGE) return {stop, std::errc::result_out_of_range};
  *value = parsed;
  return {stop, std::errc{}};
}
