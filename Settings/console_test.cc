#include "console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/case_label.h"
#include "testing/scripted_console.h"

namespace {

using case_label::operator<<;

struct Read {
  ReadOutcome outcome;
  int32_t number;  // meaningful for kNumber only
  bool operator==(const Read& other) const {
    return outcome == other.outcome && (outcome != ReadOutcome::kNumber || number == other.number);
  }
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
  switch (read.outcome) {
    case ReadOutcome::kNumber:
      return out << read.number;
    case ReadOutcome::kNotANumber:
      return out << "not-a-number";
    case ReadOutcome::kEndOfInput:
      return out << "end";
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
};

class ReadNumberCase : public testing::TestWithParam<ReadCase> {};

std::vector<Read> ReadAll(const std::string& input, size_t piece) {
  ScriptedConsole terminal(input, piece);
  std::vector<Read> reads;
  for (int guard = 0; guard < 20; ++guard) {
    Read read{ReadOutcome::kNumber, 0};
    read.outcome = terminal.console.ReadNumber(&read.number);
    reads.push_back(read);
    if (read.outcome == ReadOutcome::kEndOfInput) break;
  }
  return reads;
}

TEST_P(ReadNumberCase, ReadsLikeFormattedExtraction) {
  EXPECT_EQ(ReadAll(GetParam().input, 4096), GetParam().reads);
}

// A terminal or a pipe may hand the input over in pieces of any size, down
// to one byte: a number split between two reads is still one number.
TEST_P(ReadNumberCase, ReadsTheSameFromOneByteAtATime) {
  EXPECT_EQ(ReadAll(GetParam().input, 1), GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadNumberCase,
    testing::Values(ReadCase{"Empty", "", {kEnd}}, ReadCase{"OneNumber", "7\n", {N(7), kEnd}},
                    ReadCase{"NoFinalLineBreak", "7", {N(7), kEnd}},
                    ReadCase{"SeveralOnOneLine", " 3  2\t-4\n", {N(3), N(2), N(-4), kEnd}},
                    ReadCase{"BlankLinesSkipped", "\n\n  \n5\n", {N(5), kEnd}},
                    ReadCase{"SignsAndZeros", "+3 03 -0 +0007\n", {N(3), N(3), N(0), N(7), kEnd}},
                    ReadCase{
                        "Limits", "2147483647 -2147483648\n", {N(INT32_MAX), N(INT32_MIN), kEnd}},
                    ReadCase{"OverflowDropsTheLine", "2147483648 5\n6\n", {kBad, N(6), kEnd}},
                    ReadCase{"UnderflowDropsTheLine", "-2147483649\n6\n", {kBad, N(6), kEnd}},
                    ReadCase{"LettersDropTheLine", "abc 5\n6\n", {kBad, N(6), kEnd}},
                    ReadCase{"NumberThenLetters", "3x 5\n6\n", {N(3), kBad, N(6), kEnd}},
                    ReadCase{"LoneSign", "-\n4\n", {kBad, N(4), kEnd}},
                    ReadCase{"BadLastLineIsTheEnd", "zz", {kEnd}},
                    ReadCase{"CarriageReturnLineEnds", "3\r\n2\r\n", {N(3), N(2), kEnd}},
                    ReadCase{"NulByte", std::string("\0 4\n5\n", 5), {kBad, N(5), kEnd}}),
    [](const auto& test_case) { return test_case.param.label; });

// What was written must be on the screen before the program waits, in one
// piece, and nothing is written while nothing new has been said.
TEST(ReadNumber, FlushesOutputFirst) {
  ScriptedConsole terminal("1\n2\n");
  terminal.console << "Question"
                   << " one\n";
  int32_t number = 0;
  ASSERT_EQ(terminal.console.ReadNumber(&number), ReadOutcome::kNumber);
  ASSERT_EQ(terminal.console.ReadNumber(&number), ReadOutcome::kNumber);
  terminal.console << "two\n";
  terminal.console.Flush();
  EXPECT_EQ(terminal.terminal.events(),
            (std::vector<std::string>{"write Question one\n", "read", "write two\n"}));
}

// Output waits in the console until an answer is needed: a whole menu is one
// write, however many pieces it was written in.
TEST(Console, WritesNothingBeforeItIsFlushed) {
  ScriptedConsole terminal;
  for (int i = 0; i < 100; ++i) terminal.console << "piece ";
  EXPECT_TRUE(terminal.terminal.events().empty());
  EXPECT_EQ(terminal.console.bytes_written(), 600u);
  terminal.console.Flush();
  terminal.console.Flush();
  EXPECT_EQ(terminal.terminal.events().size(), 1u);
}

struct NumberCase {
  const char* label;
  int32_t number;
  std::string shown;
};

class ConsoleNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ConsoleNumber, IsWrittenInDecimalWithoutWidth) {
  ScriptedConsole terminal;
  terminal.console << GetParam().number;
  EXPECT_EQ(terminal.screen(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ConsoleNumber,
                         testing::Values(NumberCase{"Zero", 0, "0"}, NumberCase{"Ten", 10, "10"},
                                         NumberCase{"MinusOne", -1, "-1"},
                                         NumberCase{"Largest", INT32_MAX, "2147483647"},
                                         NumberCase{"Smallest", INT32_MIN, "-2147483648"}),
                         [](const auto& test_case) { return test_case.param.label; });

// Text from outside goes through the escaping; the program's own does not.
TEST(Console, OutsideTextIsShownAsData) {
  ScriptedConsole terminal;
  terminal.console << "\x1b[1;32mown\x1b[0m ";
  terminal.console.WriteOutsideText("\x1b[2Jforged");
  terminal.console.WriteOutsideText(nullptr);
  EXPECT_EQ(terminal.screen(), "\x1b[1;32mown\x1b[0m \\x1b[2Jforged");
}

}  // namespace
