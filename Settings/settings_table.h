// The nine device settings the operator edits: one table of name, prompt and
// default that the menu, Save and the tests all read.
#pragma once

#include <cstdint>

constexpr int kSettingTextBytes = 255;
constexpr int kSettingsTableRows = 16;
constexpr int kSettingCount = 9;

struct SettingEntry {
  int32_t value;
  char name[kSettingTextBytes];
  char prompt[kSettingTextBytes];
};

// Row index of each setting; also its number in the menu.
enum SettingIndex : int {
  PlcaEnable = 0,
  LocalNodeId = 1,
  NodeCount = 2,
  BurstCount = 3,
  BurstTimer = 4,
  TransmitOpportunityTimer = 5,
  TestMode = 6,
  StatusReportInterval = 7,
  ScopeTrigger = 8,
};

struct SettingDefinition {
  SettingIndex index;
  const char* name;
  const char* prompt;
  int32_t default_value;
  // How a segment plan names the setting (the menu's names are the
  // operator's, with their spellings and blanks, and make poor keys).
  const char* plan_key;
  // The values the device's field holds: a plan is checked against them,
  // while the menu keeps storing what the operator types.
  int32_t minimum;
  int32_t maximum;
};

// The built-in definitions, in index order. The spellings are the device
// documentation's own and are kept as operators know them.
extern const SettingDefinition kSettingDefinitions[kSettingCount];

// Rows 0 to 8 hold the settings; the rest is spare room.
extern SettingEntry SettingsTable[kSettingsTableRows];

// Sets rows 0 to 8 to their names, prompts and defaults.
void InitSettingsTable();
