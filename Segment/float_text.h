// The digits of a plan's floating-point value (float_text.cc says why the
// program reads them itself).
#pragma once

#include <charconv>

// Reads the decimal float in [first, last) as std::from_chars does for the
// TOML reader's texts: ptr past what was read; invalid_argument when nothing
// was; result_out_of_range, *value untouched, when it does not fit a double.
std::from_chars_result ReadFloatText(const char* first, const char* last, double* value);
