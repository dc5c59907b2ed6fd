// Windows takes any path and names any file in UTF-16; the program's core
// works in UTF-8. These convert between the two at the edge.
#pragma once

#include <string>
#include <vector>

// `wide` as UTF-8. A lone surrogate, which no UTF-8 can hold, becomes
// U+FFFD.
std::string Utf8FromWide(const wchar_t* wide);

// `text` (UTF-8) as UTF-16, with its terminator; false when it is no
// well-formed UTF-8. (A vector, not a wide string: the runtime's wide
// string class would add tens of kilobytes to the program.)
bool WideFromUtf8(const std::string& text, std::vector<wchar_t>* wide);

// The system's own words for the error `code`, in its language, as UTF-8,
// without the full stop and line break it ends them with; "error N" where
// it has none.
std::string SystemErrorText(unsigned long code);
