#include "utc_time.h"

#include <gtest/gtest.h>

namespace {

// Read back by Python's datetime and by date -u -d: the calendar's edges
// (the epoch, leap days, the century rules, the last millisecond of a day,
// before 1970) as RFC 3339 writes them.
TEST(UtcTimeText, WritesRfc3339InUtcToTheMillisecond) {
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(UtcTimeText(1799109600123), "2027-01-05T00:40:00.123Z");
  EXPECT_EQ(UtcTimeText(951782400000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(UtcTimeText(4107542399999), "2100-02-28T23:59:59.999Z");
  EXPECT_EQ(UtcTimeText(4107542400000), "2100-03-01T00:00:00.000Z");
  EXPECT_EQ(UtcTimeText(1709164800000), "2024-02-29T00:00:00.000Z");
  EXPECT_EQ(UtcTimeText(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace
