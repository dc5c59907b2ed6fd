// std::from_chars for a double, as the program's link names it for the TOML
// reader (float_text.cc says why). Linked only into the program built
// without exception machinery.
#include <charconv>

#include "float_text.h"

// The linker's name for the stand-in (--wrap).
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" std::from_chars_result __wrap__ZSt10from_charsPKcS0_RdSt12chars_format(
    const char* first, const char* last, double& value, std::chars_format format);

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" std::from_chars_result __wrap__ZSt10from_charsPKcS0_RdSt12chars_format(
    const char* first, const char* last, double& value, std::chars_format) {
  return ReadFloatText(first, last, &value);
}
