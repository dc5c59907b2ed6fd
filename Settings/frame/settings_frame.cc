#include "frame/settings_frame.h"

#include "settings_table.h"

namespace {

// The rows are the headers as they go on the wire.
// clang-format off
constexpr SettingsFrameBytes kFixedFrame = {
    // Ethernet: broadcast, from a fixed source that is not the adapter's own.
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    kVendorIdentifier[0], kVendorIdentifier[1], kVendorIdentifier[2], 0x1C, 0x00, 0x00,
    0x08, 0x00,
    // IPv4: 20-byte header, total length 46, don't fragment, TTL 64, UDP.
    // The header never changes, so its checksum is a constant.
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0xB8, 0x6E,
    0xC0, 0xA8, 0x00, 0x01,  // 192.168.0.1
    0xC0, 0xA8, 0x00, 0xFF,  // 192.168.0.255
    // UDP: port 8 to port 8, length 26, checksum filled per frame.
    0x00, 0x08, 0x00, 0x08, 0x00, 0x1A, 0x00, 0x00,
    // Payload: tag 0x01AA, least significant byte first; the rest per frame.
    0xAA, 0x01,
};
// clang-format on

constexpr uint8_t kUdpProtocol = 17;
constexpr size_t kIpSourceOffset = 26;
constexpr size_t kUdpOffset = 34;
constexpr size_t kUdpLengthOffset = 38;

uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(static_cast<uint32_t>(value)); }

uint32_t SumWords(const uint8_t* bytes, size_t length, uint32_t sum) {
  for (size_t i = 0; i + 1 < length; i += 2) {
    sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  }
  return sum;
}

}  // namespace

SettingsFrameBytes SettingsFrame = kFixedFrame;

uint16_t UdpChecksum(const SettingsFrameBytes& frame) {
  const size_t udp_length =
      static_cast<size_t>(frame[kUdpLengthOffset] << 8 | frame[kUdpLengthOffset + 1]);
  // Pseudo-header: both IPv4 addresses, zero and protocol, UDP length.
  uint32_t sum = SumWords(&frame[kIpSourceOffset], 8, 0);
  sum += kUdpProtocol;
  sum += static_cast<uint32_t>(udp_length);
  // The UDP header without its checksum field, then the payload (even length).
  sum = SumWords(&frame[kUdpOffset], 6, sum);
  sum = SumWords(&frame[kPayloadOffset], udp_length - 8, sum);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const uint16_t checksum = static_cast<uint16_t>(~sum);
  return checksum == 0 ? 0xFFFF : checksum;
}

SettingsFrameBytes ComposeSettingsFrame(const SettingValues& values) {
  SettingsFrameBytes frame = kFixedFrame;
  uint8_t* payload = &frame[kPayloadOffset];
  payload[2] = LowByte(values[PlcaEnable]);
  payload[3] = LowByte(values[LocalNodeId]);
  payload[4] = LowByte(values[NodeCount]);
  payload[5] = LowByte(values[BurstCount]);
  payload[6] = LowByte(values[BurstTimer]);
  payload[7] = LowByte(values[TransmitOpportunityTimer]);
  payload[8] = LowByte(values[TestMode]);
  payload[9] = LowByte(values[StatusReportInterval]);
  payload[10] = LowByte(values[StatusReportInterval] >> 8);
  payload[11] = 0x01;
  payload[12] = LowByte(values[ScopeTrigger]);
  const uint16_t checksum = UdpChecksum(frame);
  frame[kUdpChecksumOffset] = static_cast<uint8_t>(checksum >> 8);
  frame[kUdpChecksumOffset + 1] = static_cast<uint8_t>(checksum & 0xFF);
  return frame;
}
