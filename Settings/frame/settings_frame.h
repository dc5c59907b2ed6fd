// The 60-byte Ethernet frame that carries the nine settings to the device: a
// broadcast IPv4/UDP datagram from port 8 to port 8 with an 18-byte payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kSettingsFrameBytes = 60;
constexpr size_t kUdpChecksumOffset = 40;
constexpr size_t kPayloadOffset = 42;
constexpr size_t kPayloadBytes = 18;

// First three bytes of the frame's fixed source address: IANA's IEEE
// identifier, which belongs to no hardware maker, so the frame cannot be
// mistaken for one from a real station on the segment.
constexpr uint8_t kVendorIdentifier[3] = {0x00, 0x00, 0x5E};

using SettingsFrameBytes = std::array<uint8_t, kSettingsFrameBytes>;

// Setting values in row order, exactly as the operator typed them.
using SettingValues = std::array<int32_t, 9>;

// The whole frame for these values: the fixed headers, the payload with each
// value cut to its field's low bits, and the UDP checksum.
SettingsFrameBytes ComposeSettingsFrame(const SettingValues& values);

// The UDP checksum of the datagram in `frame`, computed with the checksum
// field taken as zero, as stored on the wire (0 is sent as 0xFFFF).
uint16_t UdpChecksum(const SettingsFrameBytes& frame);

// The frame handed to the capture library; lives for the whole run.
extern SettingsFrameBytes SettingsFrame;
