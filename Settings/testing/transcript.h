// Expected console texts, written out from the operator's point of view, so
// that dialogue tests compare whole transcripts byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace transcript {

// The colour reset comes before the line break, so the bold white ends with the stars and does not
// run into the next line.
inline const std::string kRule = "\x1b[1;37m******************************************\x1b[0m\n";
inline const std::string kBanner = "+++  OXAPelorn settings example app (v3)\n\n";
inline const std::string kSelectSetting = "Select Setting\n";
inline const std::string kSelectAdapter = "\nSelect Adapter\n";
inline const std::string kSaved = "Settings Saved !!!\n";

using Values = std::array<int32_t, 9>;
// In the order of the menu's numbers 0 to 8, since Menu pairs each value with the name at the same
// index: entry 2, the 8, comes out as "2: Node Count [ 8 ]".
inline constexpr Values kDefaults = {1, 0, 8, 0, 128, 32, 0, 0, 0};

// Differs from ChoiceLabel only in the spaces around the name, inside the green part; a
// byte-for-byte comparison tells the two apart.
inline std::string ListLabel(const std::string& tail) {
  return "\x1b[1;32m OXA-Pelorn \x1b[0m\x1b[1;33m " + tail + " \x1b[0m";
}
inline std::string ChoiceLabel(const std::string& tail) {
  return "\x1b[1;32mOXA-Pelorn\x1b[0m\x1b[1;33m " + tail + " \x1b[0m";
}

inline std::string Menu(const std::string& label, const Values& v = kDefaults) {
  static const char* const names[9] = {"PLCA Enable",         "Local Node Id",
                                       "Node Count",          "Burst Count",
                                       "Burst Timer",         "Transmit Oppuritunity Timer",
                                       "Enable Test Mode",    "Transmit Status Report Interval",
                                       "Oscilliscope Trigger"};
  // The label brings no line break of its own, so one is added here, while kRule carries its own.
  std::string text = "\n" + kRule + label + "\n" + kRule;
  for (int i = 0; i < 9; ++i) {
    text += std::to_string(i) + ": " + names[i] + " [ " + std::to_string(v[i]) + " ]\n";
  }
  text += "9: Save Settings and Reset Configuration\n10: Quit\n\n" + kSelectSetting;
  return text;
}

// `index` is a setting's number in Menu and must be 0 to 8, as it goes straight into the table.
// The prompts keep the order of Menu's names, so a setting moved in one place has to move in both,
// and in Values.
inline std::string Prompt(int index) {
  static const char* const prompts[9] = {
      "PLC Enabled (0 or 1)", "Enter ID (0 to 255)", "Node Count (1 to 255)",
      "Max Burst Count (0 Disabled, 1 to 255)", "", "Tx Oppuritunity Timer (1 to 255)",
      "Enter Mode (0 Disabled, 1 to 4)",
      "Transmit Status Report Interval (ms) (0 Disabled, 1 to 65535)",
      // One literal: a split one here reads like a missing comma.
      "Trigger (0=disable, 1=crc error,2 =logical collision, 3=Any Rx Frame, 4=Any Tx Frame, 5=Tx Col Set"};
  return std::string(prompts[index]) + "\n";
}

}  // namespace transcript
