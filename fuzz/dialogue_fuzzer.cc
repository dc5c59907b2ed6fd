// Drives the whole operator dialogue, from banner to the end of input, with
// arbitrary keystrokes against an arbitrary set of capture devices, and checks
// what would reach the wire: every frame handed to the capture library is 60
// bytes, carries the fixed headers, a valid UDP checksum and exactly the
// values the menu showed just before that Save.
//
// It also checks what reaches the operator's screen: device descriptions
// are drawn from the input, and no byte of them may act on the terminal of
// the system the console is set for; what is shown of any text from outside
// must read back one way, to that text's own bytes.
//
// Input layout:
//   byte 0  matching adapters (value % 5, so 0 to 4) and other devices
//           between them ((value / 5) % 4, so 0 to 3)
//   byte 1  bit 0: the listing fails; bit 1: opening fails; bit 2: sending
//           fails; bit 3: the listing answers 1 instead of 0 (still success);
//           bit 4: the system cannot tell link states; bit 5: the adapters
//           are named by the RNDIS class text instead of the product name;
//           bit 6: a device without a description comes first; bit 7: the
//           adapter's link has no carrier
//   byte 2  bit n: adapter n has no hardware address; bit 4: the system
//           drops every frame it is handed; bit 6: the console shows outside
//           text for a code page (the Windows program) instead of UTF-8
//   byte 3  length L (value % 32) of a text from the input that ends every
//           adapter's description
//   then    L bytes of that text, then the operator's keystrokes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_sequence.h"
#include "testing/escaped_text.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_platform.h"
#include "testing/scripted_console.h"
#include "visible_text.h"

namespace {

constexpr size_t kShapeBytes = 4;

// What every settings frame starts with, written out by hand rather than
// taken from the frame code: broadcast, the tool's fixed source address, IPv4
// 192.168.0.1 -> 192.168.0.255 with its header checksum, UDP 8 -> 8, length 26.
constexpr uint8_t kFrameHead[40] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x5E, 0x1C,
                                    0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x2E, 0x00, 0x00,
                                    0x40, 0x00, 0x40, 0x11, 0xB8, 0x6E, 0xC0, 0xA8, 0x00, 0x01,
                                    0xC0, 0xA8, 0x00, 0xFF, 0x00, 0x08, 0x00, 0x08, 0x00, 0x1A};

// Save's messages, each at the start of a line: a description may hold the
// same words, but never a line break, so only the program's own lines match.
const char kSaved[] = "\nSettings Saved !!!\n";
const char kSendFailed[] = "\nFailure - settings could not be sent: ";
const char kOpenFailed[] = "\nFailure - selected adapter could not be opened: ";
const char kMenuStart[] = "\n0: PLCA Enable [ ";

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  static_cast<void>(std::fprintf(stderr, "dialogue fuzzer: %s\n%s\n", what, detail.c_str()));
  std::abort();
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char byte[4];
  for (unsigned char b : bytes) {
    static_cast<void>(std::snprintf(byte, sizeof byte, "%02x ", b));
    text += byte;
  }
  return text;
}

// RFC 768 over the pseudo-header and the datagram, checksum field included:
// a frame whose stored checksum is right sums to 0xFFFF.
bool UdpChecksumHolds(const std::vector<unsigned char>& frame) {
  uint32_t sum = 0;
  auto add = [&sum](uint32_t word) { sum += word; };
  for (size_t i = 26; i < 34; i += 2) add((frame[i] << 8) | frame[i + 1]);  // addresses
  add(17);                                                                  // protocol
  add((frame[38] << 8) | frame[39]);                                        // UDP length
  for (size_t i = 34; i < 60; i += 2) add((frame[i] << 8) | frame[i + 1]);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  // A computed checksum of 0 goes on the wire as FFFF, never as 0000.
  return sum == 0xFFFF && !(frame[40] == 0 && frame[41] == 0);
}

// The nine values in the brackets of the last menu shown before `end`.
bool ValuesShownBefore(const std::string& output, size_t end, long long values[9]) {
  const size_t menu = output.rfind(kMenuStart, end);
  if (menu == std::string::npos) return false;
  size_t line = menu + 1;
  for (int row = 0; row < 9; ++row) {
    const size_t open = output.find(" [ ", line);
    const size_t close = output.find(" ]\n", line);
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    if (std::atoi(output.c_str() + line) != row) return false;
    values[row] = std::strtoll(output.c_str() + open + 3, nullptr, 10);
    line = close + 3;
  }
  return true;
}

void CheckFrame(const std::vector<unsigned char>& frame, const long long values[9]) {
  if (frame.size() != 60) Fail("a frame is not 60 bytes", Hex(frame));
  if (std::memcmp(frame.data(), kFrameHead, sizeof kFrameHead) != 0)
    Fail("a frame's fixed bytes 0 to 39 changed", Hex(frame));
  if (!UdpChecksumHolds(frame)) Fail("a frame's UDP checksum is wrong", Hex(frame));
  const uint8_t payload[18] = {0xAA,
                               0x01,
                               static_cast<uint8_t>(values[0]),
                               static_cast<uint8_t>(values[1]),
                               static_cast<uint8_t>(values[2]),
                               static_cast<uint8_t>(values[3]),
                               static_cast<uint8_t>(values[4]),
                               static_cast<uint8_t>(values[5]),
                               static_cast<uint8_t>(values[6]),
                               static_cast<uint8_t>(values[7]),
                               static_cast<uint8_t>(values[7] >> 8),
                               0x01,
                               static_cast<uint8_t>(values[8]),
                               0,
                               0,
                               0,
                               0,
                               0};
  if (std::memcmp(frame.data() + 42, payload, sizeof payload) != 0)
    Fail("a frame does not carry the values the menu showed", Hex(frame));
}

// The program's own colour sequences; nothing else may reach the terminal
// as a control.
const char* const kOwnSequences[] = {"\x1b[1;37m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[0m"};

void CheckPrintable(const std::string& output, TextEncoding encoding) {
  std::string rest;
  for (size_t at = 0; at < output.size();) {
    bool own = false;
    for (const char* sequence : kOwnSequences) {
      if (output.compare(at, std::strlen(sequence), sequence) == 0) {
        at += std::strlen(sequence);
        own = true;
        break;
      }
    }
    if (!own) rest.push_back(output[at++]);
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto byte = static_cast<unsigned char>(rest[i]);
    const bool c1 = byte == 0xC2 && i + 1 < rest.size() &&
                    static_cast<unsigned char>(rest[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(rest[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
      Fail("a control character reached the screen", rest.substr(i > 40 ? i - 40 : 0, 80));
  }
  // The program's own text is printable ASCII, so the whole screen must pass
  // the rule of the system's terminal, and hold no backslash that does not
  // open an escape.
  const std::string problem = encoding == TextEncoding::kUtf8
                                  ? escaped_text::Utf8Problem(rest, true)
                                  : escaped_text::CodePageProblem(rest, true);
  if (!problem.empty()) Fail("the screen breaks its terminal's rule", problem);
  std::string read_back;
  if (!escaped_text::Unescape(rest, &read_back)) Fail("the screen reads two ways", rest);
}

// What is shown of `text` reads back to it, one way, and holds nothing the
// terminal would act on, line breaks included.
void CheckShownOneWay(const std::string& text, TextEncoding encoding) {
  const std::string shown = VisibleText(text.c_str(), encoding);
  std::string read_back;
  if (!escaped_text::Unescape(shown, &read_back) || read_back != text)
    Fail("an outside text does not read back from what is shown", shown);
  const std::string problem = encoding == TextEncoding::kUtf8
                                  ? escaped_text::Utf8Problem(shown)
                                  : escaped_text::CodePageProblem(shown);
  if (!problem.empty()) Fail("an outside text is shown unsafely", problem + ": " + shown);
}

size_t Count(const std::string& text, const char* what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kShapeBytes) return 0;
  const int adapters = data[0] % 5;
  const int others = (data[0] / 5) % 4;
  const uint8_t flags = data[1];
  const uint8_t shape = data[2];
  const size_t tail_length = std::min<size_t>(data[3] % 32, size - kShapeBytes);
  const std::string tail(reinterpret_cast<const char*>(data) + kShapeBytes, tail_length);
  // A description ends at its first NUL, as a C string does.
  const std::string description_tail = tail.substr(0, tail.find('\0'));
  const size_t keys = kShapeBytes + tail_length;

  const bool links_known = (flags & 0x10) == 0;
  const bool no_carrier = (flags & 0x80) != 0;
  const bool drops = (shape & 0x10) != 0;
  const TextEncoding encoding = (shape & 0x40) != 0 ? TextEncoding::kCodePage : TextEncoding::kUtf8;

  FakePlatform os;
  std::vector<FakeDevice> devices;
  if ((flags & 0x40) != 0) devices.push_back({"rpcap://\\Device\\NPF_{bare}", "", false});
  for (int n = 0; n < adapters; ++n) {
    // Other devices go between the adapters, so the numbering must skip them.
    for (int k = 0; k < others && n > 0; ++k) {
      const std::string id = "{other-" + std::to_string(n) + "-" + std::to_string(k) + "}";
      devices.push_back({"rpcap://\\Device\\NPF_" + id, "Intel(R) Ethernet " + id});
    }
    const std::string name = "rpcap://\\Device\\NPF_{adapter-" + std::to_string(n) + "}";
    const std::string word =
        (flags & 0x20) != 0 ? "Remote NDIS based Internet Sharing Device" : "VardolinPelorn";
    std::string description = "USB " + word;
    description += " #";
    description += std::to_string(n);
    description += description_tail;
    devices.push_back({name, description});
    if ((shape & (1u << n)) == 0) {
      os.addresses[name] = {{0x02, 0x00, 0x00, static_cast<uint8_t>(n), 0xAB, 0x0C}};
    }
  }
  if (adapters == 0) {
    for (int k = 0; k < others; ++k)
      devices.push_back({"rpcap://\\Device\\NPF_{lone-" + std::to_string(k) + "}", "Loopback"});
  }
  if (links_known) {
    // Enough readings for every Save the keystrokes can ask for; with drops
    // the count moves at every reading, so each send is seen to lose its frame.
    for (uint64_t reading = 0; reading < 2 * size + 2; ++reading)
      os.link_readings.push_back(LinkState{!no_carrier, drops ? reading : 0});
  }

  FakeCaptureLibrary library(devices);
  library.findalldevs_result = (flags & 0x01) != 0 ? -1 : ((flags & 0x08) != 0 ? 1 : 0);
  library.open_succeeds = (flags & 0x02) == 0;
  library.sendpacket_result = (flags & 0x04) != 0 ? -1 : 0;
  os.library = library.entry_points();

  ScriptedConsole terminal(std::string(reinterpret_cast<const char*>(data) + keys, size - keys),
                           4096, encoding);
  const int status = RunSettingsProgram(os, terminal.console);
  const std::string output = terminal.terminal.screen();

  if (status != 0) Fail("the exit status is not 0");
  if (library.open_handles != 0) Fail("a capture handle was left open");
  if (terminal.console.bytes_written() != output.size()) Fail("output was left unwritten");
  if (output.rfind("+++  OXAPelorn settings example app (v3)\n\n", 0) != 0)
    Fail("the run does not open with the banner", output.substr(0, 80));
  CheckPrintable(output, encoding);
  // The descriptions' own text is short; the whole input, up to its first
  // NUL, gives the escaping longer and stranger texts.
  CheckShownOneWay(description_tail, encoding);
  CheckShownOneWay(std::string(reinterpret_cast<const char*>(data), size).c_str(), encoding);

  // Every Save is open, then close after at most one send, or a lone open
  // that failed; whether it sent is what decides its frame.
  const std::vector<std::string> calls = library.calls();
  if (!calls.empty() && calls[0] != "findalldevs") Fail("the list was not read first");
  std::vector<bool> save_sent;
  for (size_t i = 1; i < calls.size(); ++i) {
    if (calls[i] != "open") Fail("unexpected call", calls[i]);
    if (!library.open_succeeds) {
      save_sent.push_back(false);
      continue;
    }
    const bool sent = i + 1 < calls.size() && calls[i + 1] == "send";
    const size_t close = i + (sent ? 2 : 1);
    if (close >= calls.size() || calls[close] != "close") Fail("a Save did not close its adapter");
    save_sent.push_back(sent);
    i = close;
  }

  const size_t saved = Count(output, kSaved);
  const size_t send_failed = Count(output, kSendFailed);
  const size_t open_failed = Count(output, kOpenFailed);
  if (saved + send_failed + open_failed != save_sent.size())
    Fail("the Save messages do not match what the library was asked", output);
  if (saved > library.sent_frames.size()) Fail("more Saves reported than frames sent");
  if ((library.sendpacket_result != 0 || !library.open_succeeds ||
       (links_known && (no_carrier || drops))) &&
      saved != 0)
    Fail("a failed Save was reported as saved");
  if (links_known && no_carrier && !library.sent_frames.empty())
    Fail("a frame was handed over on a link without carrier");

  // Pair each Save with its message, in order, and each frame with the menu
  // shown before that message.
  size_t at = 0;
  size_t frame = 0;
  for (const bool sent : save_sent) {
    size_t message = std::string::npos;
    for (const char* text : {kSaved, kSendFailed, kOpenFailed}) {
      const size_t found = output.find(text, at);
      if (found < message) message = found;
    }
    if (message == std::string::npos) Fail("a Save without its message");
    if (sent) {
      long long values[9];
      if (!ValuesShownBefore(output, message, values)) Fail("no menu before a Save", output);
      CheckFrame(library.sent_frames.at(frame++), values);
    } else if (output.compare(message, std::strlen(kSaved), kSaved) == 0) {
      Fail("a Save that sent nothing was reported as saved");
    }
    at = message + 1;
  }
  if (frame != library.sent_frames.size()) Fail("frames sent outside a Save");
  return 0;
}
