/*
 * Holds the built-in setting definitions and fills the writable rows from them. Until
 * InitSettingsTable runs, the rows are zero with empty texts; running it again puts the defaults
 * back over whatever was stored. Limits and plan keys stay in the definitions and are not copied.
 */
#include "settings_table.h"

#include <cstdio>

const SettingDefinition kSettingDefinitions[kSettingCount] = {
    {PlcaEnable, "PLCA Enable", "PLC Enabled (0 or 1)", 1, "plca_enable", 0, 1},
    {LocalNodeId, "Local Node Id", "Enter ID (0 to 255)", 0, "local_node_id", 0, 255},
    {NodeCount, "Node Count", "Node Count (1 to 255)", 8, "node_count", 0, 255},
    {BurstCount, "Burst Count", "Max Burst Count (0 Disabled, 1 to 255)", 0, "burst_count", 0, 255},
    {BurstTimer, "Burst Timer", "", 128, "burst_timer", 0, 255},
    {TransmitOpportunityTimer, "Transmit Oppuritunity Timer", "Tx Oppuritunity Timer (1 to 255)",
     32, "transmit_opportunity_timer", 0, 255},
    {TestMode, "Enable Test Mode", "Enter Mode (0 Disabled, 1 to 4)", 0, "test_mode", 0, 255},
    {StatusReportInterval, "Transmit Status Report Interval",
     "Transmit Status Report Interval (ms) (0 Disabled, 1 to 65535)", 0, "status_report_interval",
     0, 65535},
    {ScopeTrigger, "Oscilliscope Trigger",
     "Trigger (0=disable, 1=crc error,2 =logical collision, 3=Any Rx Frame, 4=Any Tx Frame, 5=Tx Col Set",
     0, "scope_trigger", 0, 255},
};

SettingEntry SettingsTable[kSettingsTableRows];

void InitSettingsTable() {
  for (const SettingDefinition& definition : kSettingDefinitions) {
    // The row follows the definition's index field, not its place in the array.
    SettingEntry& row = SettingsTable[definition.index];
    row.value = definition.default_value;
    // A text over 254 bytes is cut to leave room for the terminator.
    static_cast<void>(std::snprintf(row.name, sizeof row.name, "%s", definition.name));
    static_cast<void>(std::snprintf(row.prompt, sizeof row.prompt, "%s", definition.prompt));
  }
}
