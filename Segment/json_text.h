// Text as a JSON string, for the report a script reads with --json.
#pragma once

#include <string>
#include <string_view>

// `text` in quotes, with the quote, the backslash and every control byte
// escaped: any bytes give one valid JSON string of the same bytes, and no
// byte of it reaches a terminal raw.
std::string JsonString(std::string_view text);
