#include "frame/save_settings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "frame/settings_frame.h"
#include "settings_table.h"
#include "testing/call_record.h"
#include "testing/case_label.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_platform.h"
#include "testing/scripted_console.h"

namespace {

using case_label::operator<<;

const char kDescription[] = "VardolinPelorn test adapter";

class SaveSettingsTest : public testing::Test {
 protected:
  SaveSettingsTest() : library_({{"{usb0}", kDescription}}, &record_), fake_(&record_) {
    InitSettingsTable();
    record_.printed_so_far = [this] { return terminal_.console.bytes_written(); };
  }

  bool Save() {
    return SaveSettings(*library_.head(), library_.entry_points(), fake_, terminal_.console);
  }
  std::string Screen() { return terminal_.screen(); }

  CallRecord record_;
  FakeCaptureLibrary library_;
  FakePlatform fake_;
  ScriptedConsole terminal_;
};

TEST_F(SaveSettingsTest, OpensWaitsSendsTheFrameAndCloses) {
  EXPECT_TRUE(Save());
  EXPECT_EQ(Screen(), "Settings Saved !!!\n");
  EXPECT_EQ(library_.calls(), (std::vector<std::string>{"open", "pause 100", "link state", "send",
                                                         "link state", "close"}));
  ASSERT_EQ(library_.opens.size(), 1u);
  const OpenCall& open = library_.opens[0];
  EXPECT_EQ(open.source, "{usb0}");
  EXPECT_EQ(open.snaplen, 30);
  EXPECT_EQ(open.flags, 25);
  EXPECT_EQ(open.read_timeout_ms, 1);
  EXPECT_FALSE(open.had_auth);
  EXPECT_EQ(fake_.pauses, std::vector<uint32_t>{100});
  ASSERT_EQ(library_.sent_frames.size(), 1u);
  const SettingValues defaults = {1, 0, 8, 0, 128, 32, 0, 0, 0};
  const SettingsFrameBytes expected = ComposeSettingsFrame(defaults);
  EXPECT_EQ(library_.sent_frames[0], std::vector<unsigned char>(expected.begin(), expected.end()));
  EXPECT_EQ(library_.open_handles, 0);
}

TEST_F(SaveSettingsTest, AdapterThatCannotBeOpenedSendsNothing) {
  library_.open_succeeds = false;
  EXPECT_FALSE(Save());
  EXPECT_EQ(Screen(), std::string("Failure - selected adapter could not be opened: ") +
                          kDescription + "\n");
  EXPECT_EQ(library_.calls(), (std::vector<std::string>{"open", "explain {usb0}"}));
  EXPECT_TRUE(fake_.pauses.empty());
}

TEST_F(SaveSettingsTest, RefusedFrameClosesTheHandleAndSaysSo) {
  library_.sendpacket_result = -1;
  EXPECT_FALSE(Save());
  EXPECT_EQ(Screen(), std::string("Failure - settings could not be sent: ") + kDescription + "\n");
  EXPECT_EQ(library_.calls(), (std::vector<std::string>{"open", "pause 100", "link state", "send",
                                                         "close", "explain {usb0}"}));
  EXPECT_EQ(library_.open_handles, 0);
}

TEST_F(SaveSettingsTest, AnyNonZeroSendResultIsAFailure) {
  library_.sendpacket_result = 1;
  EXPECT_FALSE(Save());
}

TEST_F(SaveSettingsTest, TwoSavesWithoutChangeSendIdenticalFrames) {
  SettingsTable[StatusReportInterval].value = 300;
  SettingsTable[NodeCount].value = 256;
  EXPECT_TRUE(Save());
  EXPECT_TRUE(Save());
  ASSERT_EQ(library_.sent_frames.size(), 2u);
  EXPECT_EQ(library_.sent_frames[0], library_.sent_frames[1]);
  EXPECT_EQ(library_.sent_frames[0][kPayloadOffset + 4], 0x00);
  EXPECT_EQ(library_.sent_frames[0][kPayloadOffset + 9], 0x2C);
  EXPECT_EQ(library_.sent_frames[0][kPayloadOffset + 10], 0x01);
  // Save reads the values; it changes none of them.
  EXPECT_EQ(SettingsTable[NodeCount].value, 256);
  EXPECT_EQ(SettingsTable[StatusReportInterval].value, 300);
}

TEST_F(SaveSettingsTest, SentFrameIsTheProgramWideFrame) {
  SettingsTable[BurstCount].value = 2;
  EXPECT_TRUE(Save());
  ASSERT_EQ(library_.sent_frames.size(), 1u);
  EXPECT_EQ(library_.sent_frames[0],
            std::vector<unsigned char>(SettingsFrame.begin(), SettingsFrame.end()));
  EXPECT_EQ(SettingsFrame[kPayloadOffset + 5], 0x02);
}

// One record across the library and the system: the message comes only
// once the adapter is closed, whatever the outcome.
TEST_F(SaveSettingsTest, NothingIsPrintedBeforeTheAdapterIsClosed) {
  fake_.link_readings = {LinkState{true, 7}, LinkState{true, 7}};
  EXPECT_TRUE(Save());
  EXPECT_EQ(record_.Names(), (std::vector<std::string>{"open", "pause 100", "link state", "send",
                                                        "link state", "close"}));
  for (const CallRecord::Call& call : record_.calls) {
    EXPECT_EQ(call.printed_before, 0u) << "printed before " << call.what;
  }
  EXPECT_EQ(Screen(), "Settings Saved !!!\n");
}

struct LinkCase {
  const char* label;
  std::vector<FakePlatform::Reading> readings;  // what the system answers, in turn
  int send_result;
  bool saved;
  std::vector<std::string> calls;
};

class SaveOverLink : public testing::TestWithParam<LinkCase> {};

// A frame the system throws away has not been saved, whatever the library
// answered: the operator's only feedback must be true.
TEST_P(SaveOverLink, SaysSavedOnlyWhenTheFrameWentOut) {
  const LinkCase& c = GetParam();
  InitSettingsTable();
  CallRecord record;
  FakeCaptureLibrary library({{"{usb0}", kDescription}}, &record);
  library.sendpacket_result = c.send_result;
  FakePlatform fake(&record);
  fake.link_readings.assign(c.readings.begin(), c.readings.end());
  ScriptedConsole terminal;
  EXPECT_EQ(SaveSettings(*library.head(), library.entry_points(), fake, terminal.console), c.saved);
  EXPECT_EQ(terminal.screen(), c.saved ? std::string("Settings Saved !!!\n")
                                       : std::string("Failure - settings could not be sent: ") +
                                             kDescription + "\n");
  // A failure's cause is asked for once, after the adapter is closed.
  std::vector<std::string> calls = c.calls;
  if (!c.saved) calls.push_back("explain {usb0}");
  EXPECT_EQ(record.Names(), calls);
  EXPECT_EQ(library.open_handles, 0);
}

const std::vector<std::string> kSentAndChecked = {"open", "pause 100", "link state", "send",
                                                  "link state", "close"};
const std::vector<std::string> kNotSent = {"open", "pause 100", "link state", "close"};
const std::vector<std::string> kSentUnasked = {"open", "pause 100", "link state", "send", "close"};

// The calls of a Save whose frame sat in the queue for `polls` more looks.
std::vector<std::string> Polled(unsigned polls) {
  std::vector<std::string> calls = {"open", "pause 100", "link state", "send", "link state"};
  for (unsigned poll = 0; poll < polls; ++poll) {
    calls.push_back("pause " + std::to_string(kQueuePollMilliseconds));
    calls.push_back("link state");
  }
  calls.push_back("close");
  return calls;
}

// A link with carrier, `dropped` frames dropped so far and `queued` frames
// in its queue.
LinkState Queued(uint64_t dropped, uint64_t queued) {
  LinkState state{true, dropped};
  state.queue.backlog = queued;
  return state;
}

constexpr unsigned kPollsInTheWait = kQueueWaitMilliseconds / kQueuePollMilliseconds;

// Up before the send, and a frame held in the queue at every look after it.
std::vector<FakePlatform::Reading> NeverHandedOn() {
  std::vector<FakePlatform::Reading> readings = {LinkState{true, 3}};
  readings.insert(readings.end(), kPollsInTheWait + 1, Queued(3, 1));
  return readings;
}

INSTANTIATE_TEST_SUITE_P(
    Links, SaveOverLink,
    testing::Values(
        LinkCase{"UpAndNothingDropped", {LinkState{true, 3}, LinkState{true, 3}}, 0, true, kSentAndChecked},
        LinkCase{"NoCarrierSendsNothing", {LinkState{false, 3}}, 0, false, kNotSent},
        LinkCase{"DroppedAfterTheSend", {LinkState{true, 3}, LinkState{true, 4}}, 0, false, kSentAndChecked},
        // Only a change counts: a counter that wrapped has still moved.
        LinkCase{"DropCounterWrapped", {LinkState{true, 0xFFFFFFFFu}, LinkState{true, 0}}, 0, false, kSentAndChecked},
        LinkCase{"SystemCannotTellBefore", {FakePlatform::Reading::CannotTell()}, 0, true, kSentUnasked},
        LinkCase{"SystemCannotTellAfter", {LinkState{true, 3}, FakePlatform::Reading::CannotTell()}, 0, true,
                 kSentAndChecked},
        LinkCase{"RefusedOnALinkThatIsUp", {LinkState{true, 3}}, -1, false, kSentUnasked},
        // A frame the link's queue still holds has not gone out: a queue
        // that throws it away later, or is removed with it, tells no one.
        // Save looks again until the queue has handed it on.
        LinkCase{"QueuedThenHandedOn", {LinkState{true, 3}, Queued(3, 1), Queued(3, 0)}, 0, true, Polled(1)},
        LinkCase{"QueuedThenDropped", {LinkState{true, 3}, Queued(3, 2), Queued(4, 0)}, 0, false, Polled(1)},
        // A link that loses carrier empties its queue without counting a
        // drop: the frame it held went nowhere.
        LinkCase{"QueuedThenCarrierLost", {LinkState{true, 3}, Queued(3, 1), LinkState{false, 3}}, 0, false,
                 Polled(1)},
        LinkCase{"DroppedWhileOthersWait", {LinkState{true, 3}, Queued(4, 5)}, 0, false, Polled(0)},
        LinkCase{"NeverHandedOn", NeverHandedOn(), 0, false, Polled(kPollsInTheWait)},
        // Last seen still in the queue: not known to have gone out.
        LinkCase{"SystemStopsTellingWhileQueued",
                 {LinkState{true, 3}, Queued(3, 1), FakePlatform::Reading::CannotTell()}, 0, false,
                 Polled(1)}),
    [](const auto& test_case) { return test_case.param.label; });

struct CauseCase {
  const char* label;
  bool open_succeeds;
  int send_result;
  std::vector<LinkState> readings;
  const char* failure_line;  // nullptr: the Save succeeds
};

class SaveFailureCause : public testing::TestWithParam<CauseCase> {};

// The system's word on a failure follows its failure line at once, for the
// adapter that failed; a Save that went out asks for no cause.
TEST_P(SaveFailureCause, FollowsEachFailureLineOnceAndNeverASuccess) {
  const CauseCase& c = GetParam();
  InitSettingsTable();
  FakeCaptureLibrary library({{"{other}", "Loopback"}, {"{usb1}", kDescription}});
  library.open_succeeds = c.open_succeeds;
  library.sendpacket_result = c.send_result;
  FakePlatform fake;
  fake.link_readings.assign(c.readings.begin(), c.readings.end());
  fake.failure_explanation = "Cause: told by the system.\n";
  ScriptedConsole terminal;
  const pcap_if_t& adapter = *library.head()->next;
  const bool saved = SaveSettings(adapter, library.entry_points(), fake, terminal.console);
  if (c.failure_line == nullptr) {
    EXPECT_TRUE(saved);
    EXPECT_EQ(terminal.screen(), "Settings Saved !!!\n");
    EXPECT_TRUE(fake.failures_explained.empty());
  } else {
    EXPECT_FALSE(saved);
    EXPECT_EQ(terminal.screen(), std::string(c.failure_line) + kDescription +
                                     "\nCause: told by the system.\n");
    EXPECT_EQ(fake.failures_explained, std::vector<std::string>{"{usb1}"});
  }
}

const char kOpenFailed[] = "Failure - selected adapter could not be opened: ";
const char kSendFailed[] = "Failure - settings could not be sent: ";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SaveFailureCause,
    testing::Values(CauseCase{"OpenFailed", false, 0, {{true, 0}, {true, 0}}, kOpenFailed},
                    CauseCase{"SendRefused", true, -1, {{true, 0}}, kSendFailed},
                    CauseCase{"NoCarrier", true, 0, {{false, 0}}, kSendFailed},
                    CauseCase{"Dropped", true, 0, {{true, 0}, {true, 1}}, kSendFailed},
                    CauseCase{"Saved", true, 0, {{true, 0}, {true, 0}}, nullptr},
                    CauseCase{"SavedUnasked", true, 0, {}, nullptr}),
    [](const auto& test_case) { return test_case.param.label; });

// The description comes from the device and the system; its control
// characters must not forge a success or retitle the operator's window.
TEST(SaveSettings, FailureShowsTheDescriptionAsData) {
  InitSettingsTable();
  FakeCaptureLibrary library(
      {{"{usb0}", "VardolinPelorn\r\x1b[2K\x1b[1;32mSettings Saved !!!\x1b[0m\x1b]0;owned\a"}});
  library.sendpacket_result = -1;
  FakePlatform fake;
  ScriptedConsole terminal;
  EXPECT_FALSE(SaveSettings(*library.head(), library.entry_points(), fake, terminal.console));
  EXPECT_EQ(terminal.screen(),
            "Failure - settings could not be sent: VardolinPelorn\\x0d\\x1b[2K\\x1b[1;32m"
            "Settings Saved !!!\\x1b[0m\\x1b]0;owned\\x07\n");
}

TEST(SaveSettings, MissingDescriptionPrintsAsEmpty) {
  InitSettingsTable();
  FakeCaptureLibrary library({{"{usb0}", "", false}});
  library.open_succeeds = false;
  FakePlatform fake;
  ScriptedConsole terminal;
  EXPECT_FALSE(SaveSettings(*library.head(), library.entry_points(), fake, terminal.console));
  EXPECT_EQ(terminal.screen(), "Failure - selected adapter could not be opened: \n");
}

}  // namespace
