#include "console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Read {
  ReadOutcome outcome;
  int32_t number;  // meaningful for kNumber only
  bool operator==(const Read& other) const {
    return outcome == other.outcome && (outcome != ReadOutcome::kNumber || number == other.number);
  }
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
  switch (read.outcome) {
    case ReadOutcome::kNumber: return out << read.number;
    case ReadOutcome::kNotANumber: return out << "not-a-number";
    case ReadOutcome::kEndOfInput: return out << "end";
  }
  return out;
}

constexpr Read N(int32_t value) { return {ReadOutcome::kNumber, value}; }
constexpr Read kBad{ReadOutcome::kNotANumber, 0};
constexpr Read kEnd{ReadOutcome::kEndOfInput, 0};

struct ReadCase {
  const char* label;
  std::string input;
  std::vector<Read> reads;  // until and including the end of input
  // Test names show the case label rather than the raw bytes of the case.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }
};

class ReadNumberCase : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumberCase, ReadsLikeFormattedExtraction) {
  std::istringstream in(GetParam().input);
  std::ostringstream out;
  Console console{in, out};
  std::vector<Read> reads;
  for (int guard = 0; guard < 20; ++guard) {
    Read read{ReadOutcome::kNumber, 0};
    read.outcome = ReadNumber(console, &read.number);
    reads.push_back(read);
    if (read.outcome == ReadOutcome::kEndOfInput) break;
  }
  EXPECT_EQ(reads, GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadNumberCase,
    testing::Values(
        ReadCase{"Empty", "", {kEnd}},
        ReadCase{"OneNumber", "7\n", {N(7), kEnd}},
        ReadCase{"NoFinalLineBreak", "7", {N(7), kEnd}},
        ReadCase{"SeveralOnOneLine", " 3  2\t-4\n", {N(3), N(2), N(-4), kEnd}},
        ReadCase{"BlankLinesSkipped", "\n\n  \n5\n", {N(5), kEnd}},
        ReadCase{"SignsAndZeros", "+3 03 -0 +0007\n", {N(3), N(3), N(0), N(7), kEnd}},
        ReadCase{"Limits", "2147483647 -2147483648\n", {N(INT32_MAX), N(INT32_MIN), kEnd}},
        ReadCase{"OverflowDropsTheLine", "2147483648 5\n6\n", {kBad, N(6), kEnd}},
        ReadCase{"UnderflowDropsTheLine", "-2147483649\n6\n", {kBad, N(6), kEnd}},
        ReadCase{"LettersDropTheLine", "abc 5\n6\n", {kBad, N(6), kEnd}},
        ReadCase{"NumberThenLetters", "3x 5\n6\n", {N(3), kBad, N(6), kEnd}},
        ReadCase{"LoneSign", "-\n4\n", {kBad, N(4), kEnd}},
        ReadCase{"BadLastLineIsTheEnd", "zz", {kEnd}},
        ReadCase{"CarriageReturnLineEnds", "3\r\n2\r\n", {N(3), N(2), kEnd}},
        ReadCase{"NulByte", std::string("\0 4\n5\n", 5), {kBad, N(5), kEnd}}),
    [](const auto& test_case) { return test_case.param.label; });

// What was written must be on the screen before the program waits.
TEST(ReadNumber, FlushesOutputFirst) {
  std::istringstream in("1\n");
  struct Probe : std::streambuf {
    int syncs = 0;
    int sync() override { return ++syncs, 0; }
  } probe;
  std::ostream probed(&probe);
  Console console{in, probed};
  int32_t number = 0;
  ReadNumber(console, &number);
  EXPECT_EQ(probe.syncs, 1);
}

}  // namespace
