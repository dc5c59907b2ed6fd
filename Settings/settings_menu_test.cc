/*
 * Plays scripted input through the settings menu and compares the exact transcript, with a fake
 * save in place of the real one. RunMenu resets the global table before each dialogue, so cases do
 * not depend on their order. The expected text is built from the same pieces the menu prints: the
 * menu with its current values, a prompt, and the fake's own line for each save.
 */
#include "settings_menu.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings_table.h"
#include "testing/case_label.h"
#include "testing/scripted_console.h"
#include "testing/transcript.h"

namespace {

using case_label::operator<<;

using transcript::kDefaults;
using transcript::Menu;
using transcript::Prompt;
using transcript::Values;

const std::string kLabel = transcript::ListLabel("5:0:ab");
const std::string kSavedByFake = "[saved]\n";

struct MenuRun {
  std::string output;
  int saves = 0;
  // Room for eight saves; unused entries stay zero, so check the count of saves before comparing
  // them.
  Values values_at_each_save[8] = {};
};

// Starts from the defaults, feeds the input to the menu and gathers what came of it. The fake save
// copies the nine values as they stand at that moment, because later edits change the same table.
MenuRun RunMenu(const std::string& input) {
  InitSettingsTable();
  ScriptedConsole terminal(input);
  MenuRun run;
  RunSettingsMenu(kLabel.c_str(), terminal.console, [&] {
    // Saves past the eighth are still counted, but their values are not kept.
    if (run.saves < 8) {
      for (int i = 0; i < 9; ++i) run.values_at_each_save[run.saves][i] = SettingsTable[i].value;
    }
    ++run.saves;
    terminal.console << kSavedByFake.c_str();
    return run.saves % 2 == 1;  // alternate outcomes: the menu must not care
  });
  run.output = terminal.screen();
  return run;
}

// The defaults with the given index and value pairs laid over them, in order: if an index comes
// twice, the later value stays.
Values With(std::initializer_list<std::pair<int, int32_t>> changes) {
  Values values = kDefaults;
  for (const auto& [index, value] : changes) values[index] = value;
  return values;
}

TEST(SettingsTable, InitGivesTheDefaultsInIndexOrder) {
  // A value put in beforehand shows that the call overwrites the table and does not just find it
  // fresh.
  SettingsTable[NodeCount].value = 77;
  InitSettingsTable();
  for (int i = 0; i < kSettingCount; ++i) EXPECT_EQ(SettingsTable[i].value, kDefaults[i]) << i;
  EXPECT_STREQ(SettingsTable[BurstTimer].prompt, "");
  EXPECT_STREQ(SettingsTable[TransmitOpportunityTimer].name, "Transmit Oppuritunity Timer");
  // The menu uses the typed number directly as a row position, so each definition must stand at
  // its own index.
  for (int i = 0; i < kSettingCount; ++i) EXPECT_EQ(kSettingDefinitions[i].index, i);
}

struct DialogueCase {
  const char* label;
  std::string input;
  std::string expected;
  int saves;
};

// Each case gives the operator's whole input, the full screen text expected and the number of
// saves.
class MenuDialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(MenuDialogue, TranscriptIsExact) {
  const DialogueCase& c = GetParam();
  const MenuRun run = RunMenu(c.input);
  EXPECT_EQ(run.output, c.expected);
  EXPECT_EQ(run.saves, c.saves);
}

const std::string kFirst = Menu(kLabel);

// Numbers are taken one after another, whatever lines they stand on: in "3 2" the 3 picks a
// setting and the 2 answers its prompt. A bad word drops the rest of its line, so "zz 5 5" brings
// the menu back once. Numbers beyond 32 bits, such as -2147483649, one below the smallest, count
// as no number. At a prompt a bad value repeats the prompt and not the menu, but "nope" with no
// line break after it runs into the end of input, and the prompt is not shown again.
INSTANTIATE_TEST_SUITE_P(
    Dialogues, MenuDialogue,
    testing::Values(
        DialogueCase{"QuitAtOnce", "10\n", kFirst, 0},
        DialogueCase{"TwoNumbersOnOneLine", "3 2\n10\n",
                     kFirst + Prompt(3) + Menu(kLabel, With({{3, 2}})), 0},
        DialogueCase{"PlusSignAndLeadingZero", "+3\n5\n03\n7\n10\n",
                     kFirst + Prompt(3) + Menu(kLabel, With({{3, 5}})) + Prompt(3) +
                         Menu(kLabel, With({{3, 7}})),
                     0},
        DialogueCase{"NegativeAndOutOfRangeShownAsTyped", "0\n-1\n2\n300\n7\n70000\n10\n",
                     kFirst + Prompt(0) + Menu(kLabel, With({{0, -1}})) + Prompt(2) +
                         Menu(kLabel, With({{0, -1}, {2, 300}})) + Prompt(7) +
                         Menu(kLabel, With({{0, -1}, {2, 300}, {7, 70000}})),
                     0},
        DialogueCase{"BurstTimerPromptIsAnEmptyLine", "4\n9\n10\n",
                     kFirst + "\n" + Menu(kLabel, With({{4, 9}})), 0},
        DialogueCase{"EveryPromptInTurn", "0 0\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\n10\n",
                     [] {
                       // Setting i is given the value i, and the values build up, so each menu
                       // also shows the edits before it.
                       std::string text = kFirst;
                       Values values = kDefaults;
                       for (int i = 0; i < 9; ++i) {
                         values[i] = i;
                         text += Prompt(i) + Menu(kLabel, values);
                       }
                       return text;
                     }(),
                     0},
        DialogueCase{"SaveKeepsValuesWhateverItAnswers", "1\n42\n9\n9\n10\n",
                     kFirst + Prompt(1) + Menu(kLabel, With({{1, 42}})) + kSavedByFake +
                         Menu(kLabel, With({{1, 42}})) + kSavedByFake +
                         Menu(kLabel, With({{1, 42}})),
                     2},
        DialogueCase{"NumbersOutsideTheMenuShowItAgain", "11\n-1\n16\n2147483647\n10\n",
                     kFirst + kFirst + kFirst + kFirst + kFirst, 0},
        DialogueCase{"LettersAtTheMenuAskAgain", "abc\n3x\n4\n10\n",
                     // "3" picks Burst Count; "x" is no value, so the prompt comes again.
                     kFirst + kFirst + Prompt(3) + Prompt(3) + Menu(kLabel, With({{3, 4}})), 0},
        DialogueCase{"TooLargeForThirtyTwoBitsAsksAgain", "99999999999\n10\n", kFirst + kFirst, 0},
        DialogueCase{"BadValueAsksForTheValueAgain", "3\nten\n-2147483649\n6\n10\n",
                     kFirst + Prompt(3) + Prompt(3) + Prompt(3) + Menu(kLabel, With({{3, 6}})), 0},
        DialogueCase{"RestOfABadLineIsDropped", "zz 5 5\n10\n", kFirst + kFirst, 0},
        DialogueCase{"EndOfInputAtTheMenu", "", kFirst, 0},
        DialogueCase{"EndOfInputAtTheMenuAfterWhiteSpace", "  \n\n", kFirst, 0},
        DialogueCase{"EndOfInputAtAValue", "3\n", kFirst + Prompt(3), 0},
        DialogueCase{"EndOfInputAfterBadValue", "3\nnope", kFirst + Prompt(3), 0},
        DialogueCase{"LastNumberWithoutLineBreakCounts", "3\n2\n10",
                     kFirst + Prompt(3) + Menu(kLabel, With({{3, 2}})), 0},
        DialogueCase{"QuitIgnoresWhatFollows", "10\n9\n9\n", kFirst, 0}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(SettingsMenu, SaveSeesTheValuesEnteredBeforeIt) {
  // The first save comes after setting 2 became 3, the second after setting 7 became 300 as well;
  // the second must still hold the first change.
  const MenuRun run = RunMenu("2 3\n9\n7 300\n9\n10\n");
  ASSERT_EQ(run.saves, 2);
  EXPECT_EQ(run.values_at_each_save[0], With({{2, 3}}));
  EXPECT_EQ(run.values_at_each_save[1], With({{2, 3}, {7, 300}}));
}

// Rows past the ninth are spare: no menu number may write there.
TEST(SettingsMenu, SpareRowsAreNeverWritten) {
  for (int i = kSettingCount; i < kSettingsTableRows; ++i) SettingsTable[i].value = 1234;
  // After the save, 5 picks a setting and 10 becomes its value; 11 names no setting. Setting 5
  // then takes 15 and 10, and the end of input ends the run. RunMenu's reset comes after the spare
  // rows were marked, so it is held to the same rule.
  RunMenu("9\n5\n10\n11\n5\n15\n5\n10\n");
  for (int i = kSettingCount; i < kSettingsTableRows; ++i) EXPECT_EQ(SettingsTable[i].value, 1234);
}

}  // namespace
