// The moment a node was done, as a log and a script read it.
#pragma once

#include <cstdint>
#include <string>

// "2027-01-05T00:40:00.123Z": RFC 3339 in UTC, to the millisecond, for
// `unix_milliseconds` since 1970-01-01T00:00:00Z (before it, negative).
std::string UtcTimeText(int64_t unix_milliseconds);
