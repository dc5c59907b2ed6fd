/*
 * Checks the bytes of the settings frame against expected text and independent sums. Most tests
 * start from the table's defaults, change one or two settings, compose a frame and compare slices
 * of it as hex, so a failure shows the bytes themselves. The parameterized cases pin each field's
 * place and width, and later tests pin the bytes that must not move. The last test builds the UDP
 * sum itself to reach the one result that is stored differently.
 */
#include "frame/settings_frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings_table.h"
#include "testing/case_label.h"

namespace {

using case_label::operator<<;

// Values are placed by each definition's own index, so the order of the table does not matter
// here.
SettingValues Defaults() {
  SettingValues values{};
  for (const SettingDefinition& definition : kSettingDefinitions) {
    values[definition.index] = definition.default_value;
  }
  return values;
}

// Writes n bytes as 3n - 1 characters, with no trailing space; the truncation test relies on this
// to turn expected text back into a byte count.
std::string Hex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (i) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string PayloadHex(const SettingsFrameBytes& frame) {
  return Hex(&frame[kPayloadOffset], kPayloadBytes);
}

TEST(SettingsFrame, DefaultsGiveTheKnownFrameByteForByte) {
  const SettingsFrameBytes frame = ComposeSettingsFrame(Defaults());
  // These 40 bytes end just before the UDP checksum. The lengths nest: 00 1A is 26, the 8-byte UDP
  // header plus 18 of payload, and 00 2E is 46, those 26 plus the 20-byte IPv4 header.
  EXPECT_EQ(Hex(frame.data(), 40),
            "FF FF FF FF FF FF 00 00 5E 1C 00 00 08 00 45 00 00 2E 00 00 40 00 40 11 "
            "B8 6E C0 A8 00 01 C0 A8 00 FF 00 08 00 08 00 1A");
  // The words of the pseudo-header, UDP header and payload add up to 0x2B5C7, which folds to
  // 0xB5C9; its complement is 0x4A36.
  EXPECT_EQ(Hex(&frame[kUdpChecksumOffset], 2), "4A 36");
  EXPECT_EQ(PayloadHex(frame), "AA 01 01 00 08 00 80 20 00 00 00 01 00 00 00 00 00 00");
}

// The program-wide frame as it stood when the program started, before any
// test ran: a copy taken while the program's statics were being set up.
const SettingsFrameBytes kFrameAtProgramStart = SettingsFrame;

// The frame handed to the capture library lives for the whole run and holds
// the fixed headers, the tag and the zero padding from program start; each
// Save overwrites it whole with the frame composed for its values. Read as
// the program started, whatever Save another test made before this one.
TEST(SettingsFrame, ProgramWideFrameHoldsTheFixedBytes) {
  const SettingsFrameBytes expected = ComposeSettingsFrame(Defaults());
  // If the frame were filled by dynamic initialization in another source file, the copy could be
  // taken too early and show zeros here. Payload bytes 2 to 12 and the UDP checksum are not
  // compared.
  EXPECT_EQ(Hex(kFrameAtProgramStart.data(), 40), Hex(expected.data(), 40));
  EXPECT_EQ(Hex(&kFrameAtProgramStart[kPayloadOffset], 2), "AA 01");
  EXPECT_EQ(Hex(&kFrameAtProgramStart[kPayloadOffset + 13], 5), "00 00 00 00 00");
}

// The IPv4 header is a constant; its checksum must still be right.
TEST(SettingsFrame, Ipv4HeaderChecksumVerifies) {
  const SettingsFrameBytes frame = ComposeSettingsFrame(Defaults());
  uint32_t sum = 0;
  // Bytes 14 to 33 are the IPv4 header with its checksum included, so a correct header folds to
  // 0xFFFF rather than 0.
  for (size_t i = 14; i < 34; i += 2) sum += static_cast<uint32_t>(frame[i] << 8 | frame[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
}

struct FieldCase {
  const char* label;
  SettingIndex setting;
  int32_t value;
  // Counted from the start of the payload, not of the frame.
  size_t payload_offset;
  std::string bytes;  // what stands at payload_offset
};

class SettingTruncation : public testing::TestWithParam<FieldCase> {};

TEST_P(SettingTruncation, ValueIsCutToItsField) {
  const FieldCase& c = GetParam();
  SettingValues values = Defaults();
  values[c.setting] = c.value;
  const SettingsFrameBytes frame = ComposeSettingsFrame(values);
  // Inverts the 3n - 1 length of Hex: "2C 01" has 5 characters and gives 2 bytes, "FE" has 2 and
  // gives 1.
  const size_t width = (c.bytes.size() + 1) / 3;
  EXPECT_EQ(Hex(&frame[kPayloadOffset + c.payload_offset], width), c.bytes);
  EXPECT_EQ(UdpChecksum(frame), frame[40] << 8 | frame[41]);
}

// The report interval is stored low byte first, unlike the header words: 300 is 0x012C and appears
// as 2C 01. In the one-byte node count the same 300 keeps only 2C.
INSTANTIATE_TEST_SUITE_P(
    Fields, SettingTruncation,
    testing::Values(FieldCase{"PlcaEnableZero", PlcaEnable, 0, 2, "00"},
                    FieldCase{"LocalNodeIdMinusOne", LocalNodeId, -1, 3, "FF"},
                    FieldCase{"NodeCount256", NodeCount, 256, 4, "00"},
                    FieldCase{"NodeCount300", NodeCount, 300, 4, "2C"},
                    FieldCase{"BurstCount2", BurstCount, 2, 5, "02"},
                    FieldCase{"BurstTimer255", BurstTimer, 255, 6, "FF"},
                    FieldCase{"TransmitOpportunityTimerMinimum", TransmitOpportunityTimer,
                              INT32_MIN, 7, "00"},
                    FieldCase{"TestMode4", TestMode, 4, 8, "04"},
                    FieldCase{"Interval300", StatusReportInterval, 300, 9, "2C 01"},
                    FieldCase{"Interval65535", StatusReportInterval, 65535, 9, "FF FF"},
                    FieldCase{"Interval65536", StatusReportInterval, 65536, 9, "00 00"},
                    FieldCase{"IntervalMinusOne", StatusReportInterval, -1, 9, "FF FF"},
                    FieldCase{"IntervalMaximum", StatusReportInterval, INT32_MAX, 9, "FF FF"},
                    FieldCase{"ScopeTrigger5", ScopeTrigger, 5, 12, "05"},
                    FieldCase{"ScopeTriggerMinus2", ScopeTrigger, -2, 12, "FE"}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(SettingsFrame, ConstantAndPaddingHoldWhateverTheSettings) {
  // Negative and oversized values would show up in the neighbouring fixed bytes if a field were
  // written wider than its place.
  for (int32_t value : {0, 1, -1, 255, 256, 65535, INT32_MAX, INT32_MIN}) {
    SettingValues values;
    values.fill(value);
    const SettingsFrameBytes frame = ComposeSettingsFrame(values);
    EXPECT_EQ(frame[kPayloadOffset + 11], 0x01) << value;
    EXPECT_EQ(Hex(&frame[kPayloadOffset + 13], 5), "00 00 00 00 00") << value;
    EXPECT_EQ(Hex(&frame[kPayloadOffset], 2), "AA 01") << value;
  }
}

TEST(SettingsFrame, OneChangedSettingChangesOnlyItsBytesAndTheChecksum) {
  const SettingsFrameBytes before = ComposeSettingsFrame(Defaults());
  for (const SettingDefinition& definition : kSettingDefinitions) {
    SettingValues values = Defaults();
    values[definition.index] = definition.default_value + 1;
    const SettingsFrameBytes after = ComposeSettingsFrame(values);
    for (size_t i = 0; i < kSettingsFrameBytes; ++i) {
      if (i == 40 || i == 41) continue;
      // Settings follow the two tag bytes in index order. The scope trigger lies two further on,
      // past the interval's second byte and the constant at payload byte 11.
      const size_t setting_offset = kPayloadOffset + 2 + static_cast<size_t>(definition.index) +
                                    (definition.index == ScopeTrigger ? 2 : 0);
      const bool is_own = i == setting_offset;
      if (!is_own) {
        EXPECT_EQ(before[i], after[i]) << definition.name << " byte " << i;
      }
    }
    // One byte raised by one must alter the sum, so this also fails when the changed setting never
    // reaches the frame.
    EXPECT_NE(before[40] << 8 | before[41], after[40] << 8 | after[41]) << definition.name;
  }
}

// A checksum that comes out 0 goes on the wire as FFFF. Search for values
// that produce it rather than trusting one worked example.
TEST(SettingsFrame, ZeroChecksumIsSentAsAllOnes) {
  SettingValues values = Defaults();
  bool found = false;
  for (int32_t a = 0; a < 256 && !found; ++a) {
    for (int32_t b = 0; b < 256 && !found; ++b) {
      // These two settings form one 16-bit word of the sum, so the loops try every value of it and
      // a match must turn up: 75 and 54 make 0x4B36, which brings the remaining 0xB4C9 to 0xFFFF.
      values[PlcaEnable] = a;
      values[LocalNodeId] = b;
      SettingsFrameBytes frame = ComposeSettingsFrame(values);
      frame[40] = frame[41] = 0;
      // The length 26 counts twice, once in the pseudo-header beside protocol 17 and once as
      // 0x001A in the UDP header.
      uint32_t sum = 0xC0A8 + 0x0001 + 0xC0A8 + 0x00FF + 17 + 26 + 0x0008 + 0x0008 + 0x001A;
      for (size_t i = kPayloadOffset; i < kSettingsFrameBytes; i += 2) {
        sum += static_cast<uint32_t>(frame[i] << 8 | frame[i + 1]);
      }
      while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
      if (sum == 0xFFFF) {
        found = true;
        EXPECT_EQ(UdpChecksum(frame), 0xFFFF);
        // Composed afresh because the checksum field of the first frame was cleared above.
        const SettingsFrameBytes sent = ComposeSettingsFrame(values);
        EXPECT_EQ(sent[40], 0xFF);
        EXPECT_EQ(sent[41], 0xFF);
      }
    }
  }
  // Without a match, none of the expectations inside the loops would have run.
  EXPECT_TRUE(found);
}

}  // namespace
