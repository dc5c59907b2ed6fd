#include "platform/windows/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <ostream>

#include "testing/case_label.h"

namespace {

using case_label::operator<<;

struct StreamCase {
  const char* label;
  int descriptor;
};

class MissingStandardStream : public testing::TestWithParam<StreamCase> {};

// The test's own stream is set aside and given back afterwards; nothing is
// printed while it is away.
TEST_P(MissingStandardStream, IsOpenedOnTheNulDevice) {
  const int descriptor = GetParam().descriptor;
  const int saved = _dup(descriptor);
  _close(descriptor);
  ASSERT_EQ(_get_osfhandle(descriptor), -1);

  OpenMissingStandardStreams();

  const intptr_t handle = _get_osfhandle(descriptor);
  const DWORD type =
      handle == -1 ? FILE_TYPE_UNKNOWN : GetFileType(reinterpret_cast<HANDLE>(handle));
  char byte = 'x';
  const int moved = descriptor == 0 ? _read(descriptor, &byte, 1) : _write(descriptor, &byte, 1);
  if (saved >= 0) {
    _dup2(saved, descriptor);
    _close(saved);
  }
  ASSERT_NE(handle, -1);
  EXPECT_EQ(type, static_cast<DWORD>(FILE_TYPE_CHAR));
  // Input at its end at once; output taken whole, and gone.
  EXPECT_EQ(moved, descriptor == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, MissingStandardStream,
                         testing::Values(StreamCase{"Input", 0}, StreamCase{"Output", 1},
                                         StreamCase{"Errors", 2}),
                         [](const auto& test_case) { return test_case.param.label; });

TEST(MissingStandardStream, OpenStreamsAreKept) {
  const int probe = _open("NUL", _O_RDONLY);
  ASSERT_GE(probe, 3);
  _close(probe);
  intptr_t before[3];
  for (int d = 0; d < 3; ++d) before[d] = _get_osfhandle(d);
  OpenMissingStandardStreams();
  for (int d = 0; d < 3; ++d) {
    if (before[d] != -1 && before[d] != -2) {
      EXPECT_EQ(_get_osfhandle(d), before[d]) << d;
    }
  }
  // Nothing was left open on the way: the next file takes the same number.
  const int next = _open("NUL", _O_RDONLY);
  EXPECT_EQ(next, probe);
  _close(next);
}

}  // namespace
