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

// One Save's world, set up alike for every test here: the settings at their
// defaults, a capture library that lists `devices`, a system in memory and
// the operator's screen, with one record of every call across them.
class SaveWorld {
 protected:
  explicit SaveWorld(const std::vector<FakeDevice>& devices = {{"{usb0}", kDescription}})
      : library_(devices, &record_), fake_(&record_) {
    InitSettingsTable();
    record_.printed_so_far = [this] { return terminal_.console.bytes_written(); };
  }

  // Saves on the `at`th device of the list, counted from 0.
  bool Save(int at = 0) {
    const pcap_if_t* adapter = library_.head();
    for (int skipped = 0; skipped < at; ++skipped) adapter = adapter->next;
    return SaveSettings(*adapter, library_.entry_points(), fake_, terminal_.console);
  }
  std::string Screen() { return terminal_.screen(); }

  CallRecord record_;
  FakeCaptureLibrary library_;
  FakePlatform fake_;
  ScriptedConsole terminal_;
};

class SaveSettingsTest : public SaveWorld, public testing::Test {};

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
  EXPECT_EQ(Screen(),
            std::string("Failure - selected adapter could not be opened: ") + kDescription + "\n");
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

// A link as a Save's reading finds it, written the way the cases below need
// it: up with carrier, `sent` frames counted sent, a root queue (a pfifo)
// that has handed on as many (none in the driver), nothing dropped, and the
// system's word on our frame as the case says (none: the reading before the
// send, which carries no word on it).
class Link {
 public:
  explicit Link(uint64_t sent) {
    state_.carries_frames = true;
    state_.frames_sent_known = true;
    state_.frames_sent = sent;
    state_.name = "usb0";
    state_.queue.known = true;
    state_.queue.holds_frames = true;
    state_.queue.handle = 0x10000;
    state_.queue.kind = "pfifo";
    state_.queue.handed_on_known = true;
    state_.queue.handed_on = sent;
  }
  Link& HandedOn(uint64_t frames) { return Set(&state_.queue.handed_on, frames); }
  Link& Backlog(uint64_t frames) { return Set(&state_.queue.backlog, frames); }
  // A device stands behind the link (a USB adapter), whose driver may hold
  // frames.
  Link& OnDevice() {
    state_.device_behind = true;
    return *this;
  }
  // Its driver frees a frame once the device took it (rndis_host, cdc_eem).
  Link& FreesWhenTaken() {
    state_.frees_when_taken = true;
    return OnDevice();
  }
  // Another socket's tap took a copy of the frame as it went.
  Link& Copied() {
    frame_.copied = true;
    return *this;
  }
  Link& Dropped(uint64_t frames) { return Set(&state_.frames_dropped, frames); }
  Link& Queue(const char* kind, uint32_t handle) {
    state_.queue.kind = kind;
    state_.queue.handle = handle;
    return *this;
  }
  // Frames go straight to the device (a veth's noqueue).
  Link& NoQueue() {
    state_.queue = RootQueueState{};
    state_.queue.known = true;
    state_.queue.kind = "noqueue";
    return *this;
  }
  Link& NoCarrier() {
    state_.carries_frames = false;
    return *this;
  }
  Link& Down() {
    state_.up = false;
    return NoCarrier();
  }
  Link& Gone() {
    state_ = LinkState{};
    state_.gone = true;
    return *this;
  }
  // The frame reached the driver and was freed.
  Link& Out() { return Frame(true, true, false); }
  // It reached the driver, which still holds it.
  Link& InDriver() { return Frame(true, true, true); }
  // It entered the queue and is held there (or in a filter).
  Link& HeldInQueue() { return Frame(true, false, true); }
  // It entered the queue and was freed without reaching the driver.
  Link& Freed() { return Frame(true, false, false); }
  // Held, and not a report of it.
  Link& HeldUnreported() { return Frame(false, false, true); }
  // Freed, and not a report of it.
  Link& NoReports() { return Frame(false, false, false); }
  // The system does not follow the frame.
  Link& Unfollowed() {
    Frame(false, false, false);
    frame_.followed = false;
    return *this;
  }
  // The same state for every reading until the clock passes `time`.
  FakePlatform::Reading Until(uint64_t time) const { return Reading().Until(time); }
  operator FakePlatform::Reading() const { return Reading(); }
  const LinkState& state() const { return state_; }

 private:
  FakePlatform::Reading Reading() const {
    FakePlatform::Reading reading(state_);
    return tells_frame_ ? reading.Telling(frame_) : reading;
  }
  Link& Set(uint64_t* field, uint64_t value) {
    *field = value;
    return *this;
  }
  Link& Frame(bool entered_queue, bool reached_driver, bool held) {
    tells_frame_ = true;
    frame_.followed = true;
    frame_.entered_queue = entered_queue;
    frame_.reached_driver = reached_driver;
    frame_.held = held;
    return *this;
  }
  LinkState state_;
  bool tells_frame_ = false;
  OwnFrameState frame_;
};

// The settling pause ends at this time on the fake's clock: the reading
// before the send, the send and the first look after it all happen then.
constexpr uint64_t kSent = kSettleMilliseconds;
constexpr uint64_t kWaitEnds = kSent + kTransmitWaitMilliseconds;

FakePlatform::Reading CannotTell() { return FakePlatform::Reading::CannotTell(); }

// A system that keeps no count of the frames a link sent: carrier and drop
// count only.
LinkState Uncounted(bool carrier, uint64_t dropped) { return LinkState{carrier, dropped}; }

struct OutcomeCase {
  const char* label;
  std::vector<FakePlatform::Reading> readings;  // what the system answers, in turn
  int send_result;
  SaveStep step;
  // Looks after the first one, each after a pause of
  // kTransmitPollMilliseconds.
  uint32_t looks_again;
  // The frames counted sent at the reading the step was decided on.
  uint64_t last_sent;
};

bool Sends(SaveStep step) {
  return step != SaveStep::kOpenRefused && step != SaveStep::kUnreadableBefore &&
         step != SaveStep::kGoneBefore && step != SaveStep::kNoCarrier;
}

bool LooksAfter(SaveStep step) { return Sends(step) && step != SaveStep::kSendRefused; }

class SaveOutcome : public SaveWorld, public testing::TestWithParam<OutcomeCase> {};

// Save's word, and what it hands to the cause, for each course a frame can
// take: "Settings Saved !!!" only once the system's word on this frame says
// it reached the driver and was freed, and the link's device took every
// frame that stood before it and it, with nothing dropped by the link
// meanwhile that could be it. The failure's cause is told from Save's own
// readings, handed over with the step it ended at.
TEST_P(SaveOutcome, SaysSavedOnlyOnTheSystemsWordOnThisFrame) {
  const OutcomeCase& c = GetParam();
  library_.sendpacket_result = c.send_result;
  fake_.link_readings.assign(c.readings.begin(), c.readings.end());
  fake_.failure_explanation = "Cause: told by the system.\n";
  const bool saved = c.step == SaveStep::kSaved;
  EXPECT_EQ(Save(), saved);
  EXPECT_EQ(Screen(), saved ? std::string("Settings Saved !!!\n")
                            : std::string("Failure - settings could not be sent: ") + kDescription +
                                  "\nCause: told by the system.\n");
  EXPECT_EQ(library_.sent_frames.size(), Sends(c.step) ? 1u : 0u);

  // Open, settle, read, send, look, look again after each pause, close; the
  // cause is asked for once, after the adapter is closed.
  std::vector<std::string> calls = {"open", "pause 100", "link state"};
  if (Sends(c.step)) calls.push_back("send");
  if (LooksAfter(c.step)) {
    calls.push_back("link state");
    for (uint32_t look = 0; look < c.looks_again; ++look) {
      calls.push_back("pause " + std::to_string(kTransmitPollMilliseconds));
      calls.push_back("link state");
    }
  }
  calls.push_back("close");
  if (!saved) calls.push_back("explain {usb0}");
  EXPECT_EQ(record_.Names(), calls);
  EXPECT_EQ(library_.open_handles, 0);

  if (saved) {
    EXPECT_TRUE(fake_.attempts_explained.empty());
    return;
  }
  ASSERT_EQ(fake_.attempts_explained.size(), 1u);
  const SaveAttempt& attempt = fake_.attempts_explained[0];
  EXPECT_EQ(attempt.step, c.step);
  EXPECT_EQ(attempt.readings_after, LooksAfter(c.step) ? c.looks_again + 1 : 0u);
  // The readings handed over are the ones Save took, not a later look.
  ASSERT_FALSE(c.readings.empty());
  if (c.readings[0].told) {
    EXPECT_TRUE(attempt.before_read);
    EXPECT_EQ(attempt.before.frames_sent, c.readings[0].state.frames_sent);
    EXPECT_EQ(attempt.before.carries_frames, c.readings[0].state.carries_frames);
  } else {
    EXPECT_FALSE(attempt.before_read);
  }
  if (attempt.after_read) {
    EXPECT_EQ(attempt.after.frames_sent, c.last_sent);
  }
  EXPECT_EQ(attempt.waited_milliseconds,
            LooksAfter(c.step) ? c.looks_again * kTransmitPollMilliseconds : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Courses, SaveOutcome,
    testing::Values(
        // An idle link (a veth without queue) has taken the frame by the
        // time the send returns: no pause at all.
        OutcomeCase{"IdleLinkTakesItAtOnce",
                    {Link(10).NoQueue(), Link(11).NoQueue().Out()},
                    0,
                    SaveStep::kSaved,
                    0,
                    11},
        OutcomeCase{
            "IdleQueueHandsItOnAtOnce", {Link(10), Link(11).Out()}, 0, SaveStep::kSaved, 0, 11},
        // Three frames in the driver ahead of it (handed on, not counted):
        // out once the count has grown by four.
        OutcomeCase{"FramesInTheDriverAhead",
                    {Link(10).HandedOn(13), Link(11).HandedOn(14).Out().Until(kSent + 5),
                     Link(14).HandedOn(14).Out()},
                    0,
                    SaveStep::kSaved,
                    6,
                    14},
        OutcomeCase{"OneShortOfTheFramesAhead",
                    {Link(10).HandedOn(13), Link(13).HandedOn(14).Out().Until(kWaitEnds + 1)},
                    0,
                    SaveStep::kNotTaken,
                    kTransmitWaitMilliseconds,
                    13},
        // Handed on ahead of it after the reading before the send: counted
        // ahead too, though the driver was empty then.
        OutcomeCase{
            "HandedOnAheadAfterTheFirstReading",
            {Link(10), Link(11).HandedOn(13).Out().Until(kSent + 2), Link(13).HandedOn(13).Out()},
            0,
            SaveStep::kSaved,
            3,
            13},
        // The queue handed on nothing while the frame reached the driver:
        // its count is not the one the frame passed, and bounds nothing.
        OutcomeCase{"QueueCountStill",
                    {Link(10).HandedOn(12), Link(11).HandedOn(12).Out()},
                    0,
                    SaveStep::kSaved,
                    0,
                    11},
        // A queue newer than the link's count (added after traffic): only
        // our frame is known to be ahead.
        OutcomeCase{"QueueNewerThanTheLinksCount",
                    {Link(10).HandedOn(5), Link(11).HandedOn(6).Out()},
                    0,
                    SaveStep::kSaved,
                    0,
                    11},
        OutcomeCase{"QueueReplacedOnceItReachedTheDriver",
                    {Link(10).HandedOn(12), Link(11).Queue("tbf", 0x80020000).HandedOn(20).Out()},
                    0,
                    SaveStep::kSaved,
                    0,
                    11},
        // Other senders' frames counted while ours is held in the host
        // (a class of a shaper that overtakes it), or after ours was taken
        // away (a filter's redirect): never ours.
        OutcomeCase{"OthersCountedWhileOursHeld",
                    {Link(10), Link(50).HandedOn(50).HeldInQueue().Until(kWaitEnds + 1)},
                    0,
                    SaveStep::kHeldInQueue,
                    kTransmitWaitMilliseconds,
                    50},
        // Freed before the driver, the queue empty: taken away, once two
        // readings in a row say so.
        OutcomeCase{"OthersCountedWhileOursTakenAway",
                    {Link(10), Link(50).HandedOn(50).Freed().Until(kSent + 1)},
                    0,
                    SaveStep::kTakenAway,
                    1,
                    50},
        OutcomeCase{"HeldThenTakenAway",
                    {Link(10), Link(10).HeldInQueue().Until(kSent + 300),
                     Link(12).Freed().Until(kSent + 302)},
                    0,
                    SaveStep::kTakenAway,
                    302,
                    12},
        OutcomeCase{"FreedForOneReadingOnly",
                    {Link(10), Link(10).Freed(), Link(11).Out()},
                    0,
                    SaveStep::kSaved,
                    1,
                    11},
        // A queue that delays a frame gives back its bytes as it takes it:
        // freed, and still in the queue, until it reaches the driver.
        OutcomeCase{"FreedWhileTheQueueStillHoldsFrames",
                    {Link(10), Link(10).Backlog(3).Freed().Until(kSent + 5), Link(11).Out()},
                    0,
                    SaveStep::kSaved,
                    6,
                    11},
        OutcomeCase{"FreedWithFramesInTheQueuePastTheWait",
                    {Link(10), Link(10).Backlog(3).Freed().Until(kWaitEnds + 1)},
                    0,
                    SaveStep::kHeldOrTakenAway,
                    kTransmitWaitMilliseconds,
                    10},
        // Set up again with the same kind and handle: its count starts
        // afresh, and it holds none of the old one's frames.
        OutcomeCase{
            "FreedWithTheQueueSetUpAgain",
            {Link(10).HandedOn(10), Link(11).HandedOn(2).Backlog(3).Freed().Until(kSent + 1)},
            0,
            SaveStep::kTakenAway,
            1,
            11},
        // A link with a device behind it whose counts cannot be set against
        // each other: whether the device took the frame is not known.
        OutcomeCase{"NoQueueOnADevice",
                    {Link(10).NoQueue().OnDevice(), Link(11).NoQueue().OnDevice().Out()},
                    0,
                    SaveStep::kTakingUntold,
                    0,
                    11},
        OutcomeCase{"QueueNewerThanTheCountOnADevice",
                    {Link(10).HandedOn(5).OnDevice(), Link(11).HandedOn(6).OnDevice().Out()},
                    0,
                    SaveStep::kTakingUntold,
                    0,
                    11},
        // A driver that frees the frame only once the device took it tells
        // its taking without a bound, unless a tap took a copy of it.
        OutcomeCase{"QueueNewerOnADriverThatFreesWhenTaken",
                    {Link(10).HandedOn(5).FreesWhenTaken(),
                     Link(10).HandedOn(6).FreesWhenTaken().InDriver().Until(kSent + 2),
                     Link(11).HandedOn(6).FreesWhenTaken().Out()},
                    0,
                    SaveStep::kSaved,
                    3,
                    11},
        OutcomeCase{"QueueNewerOnADriverThatFreesWhenTakenButCopied",
                    {Link(10).HandedOn(5).FreesWhenTaken(),
                     Link(11).HandedOn(6).FreesWhenTaken().Out().Copied()},
                    0,
                    SaveStep::kTakingUntold,
                    0,
                    11},
        OutcomeCase{"FramesInTheDriverAheadOnADevice",
                    {Link(10).HandedOn(12).OnDevice(),
                     Link(11).HandedOn(13).OnDevice().Out().Until(kSent + 1),
                     Link(13).HandedOn(13).OnDevice().Out()},
                    0,
                    SaveStep::kSaved,
                    2,
                    13},
        OutcomeCase{"HeldBeforeAnyReport",
                    {Link(10), Link(10).HeldUnreported().Until(kWaitEnds + 1)},
                    0,
                    SaveStep::kHeldInQueue,
                    kTransmitWaitMilliseconds,
                    10},
        // The driver freed it (a copy of it goes on) before the device took
        // it: the count decides.
        OutcomeCase{"FreedInTheDriverNotYetCounted",
                    {Link(10).HandedOn(12), Link(11).HandedOn(13).Out().Until(kWaitEnds + 1)},
                    0,
                    SaveStep::kNotTaken,
                    kTransmitWaitMilliseconds,
                    11},
        // Counted enough, but the socket still holds it: not taken yet.
        OutcomeCase{"CountedButStillHeldInTheDriver",
                    {Link(10), Link(11).InDriver().Until(kWaitEnds + 1)},
                    0,
                    SaveStep::kNotTaken,
                    kTransmitWaitMilliseconds,
                    11},
        OutcomeCase{"TakenJustBeforeTheWaitEnds",
                    {Link(10).HandedOn(11), Link(10).HandedOn(12).InDriver().Until(kWaitEnds - 1),
                     Link(12).HandedOn(12).Out()},
                    0,
                    SaveStep::kSaved,
                    kTransmitWaitMilliseconds,
                    12},
        // Dropped by the link once ours reached the driver, before ours was
        // known taken: it may be ours.
        OutcomeCase{"LinkDroppedAsOursWasDone",
                    {Link(10), Link(10).Dropped(1).HandedOn(11).Out()},
                    0,
                    SaveStep::kDropped,
                    0,
                    10},
        OutcomeCase{
            "LinkDroppedAheadThenDone",
            {Link(10).HandedOn(12), Link(11).Dropped(1).HandedOn(13).InDriver().Until(kSent + 2),
             Link(12).Dropped(1).HandedOn(13).Out()},
            0,
            SaveStep::kDropped,
            3,
            12},
        // Only a change counts: a counter that wrapped has still moved.
        OutcomeCase{"DropCounterWrapped",
                    {Link(10).Dropped(~uint64_t{0}), Link(11).Out()},
                    0,
                    SaveStep::kDropped,
                    0,
                    11},
        // The carrier gone while the frame waited: it is not taken.
        OutcomeCase{
            "CarrierLostWhileInTheDriver",
            {Link(10), Link(10).InDriver().Until(kSent + 250), Link(10).InDriver().NoCarrier()},
            0,
            SaveStep::kCarrierLost,
            251,
            10},
        OutcomeCase{
            "FreedAsTheCarrierWent",
            {Link(10), Link(10).HeldInQueue().Until(kSent + 3), Link(10).Freed().NoCarrier()},
            0,
            SaveStep::kCarrierLost,
            4,
            10},
        OutcomeCase{"TakenAsTheCarrierWent",
                    {Link(10), Link(11).Out().NoCarrier()},
                    0,
                    SaveStep::kSaved,
                    0,
                    11},
        // No word on the frame: no Saved, however the count grows.
        OutcomeCase{"NoReportOfTheFrame",
                    {Link(10), Link(11).NoReports()},
                    0,
                    SaveStep::kNotFollowed,
                    0,
                    11},
        OutcomeCase{"FrameNotFollowed",
                    {Link(10), Link(11).Unfollowed()},
                    0,
                    SaveStep::kNotFollowed,
                    0,
                    11},
        // No state, no Saved.
        OutcomeCase{"UnreadableBefore", {CannotTell()}, 0, SaveStep::kUnreadableBefore, 0, 0},
        OutcomeCase{
            "UnreadableAfter", {Link(10), CannotTell()}, 0, SaveStep::kUnreadableAfter, 0, 0},
        OutcomeCase{"UnreadableWhileHeld",
                    {Link(10), Link(10).HeldInQueue().Until(kSent + 2), CannotTell()},
                    0,
                    SaveStep::kUnreadableAfter,
                    3,
                    10},
        // An answer without the count is no answer: it is never taken for 0.
        OutcomeCase{"AnswerWithoutTheCountAfter",
                    {Link(10), Uncounted(true, 0)},
                    0,
                    SaveStep::kUnreadableAfter,
                    0,
                    0},
        OutcomeCase{"NoCarrierSendsNothing", {Link(10).NoCarrier()}, 0, SaveStep::kNoCarrier, 0, 0},
        OutcomeCase{"DownSendsNothing", {Link(10).Down()}, 0, SaveStep::kNoCarrier, 0, 0},
        OutcomeCase{"GoneSendsNothing", {Link(10).Gone()}, 0, SaveStep::kGoneBefore, 0, 0},
        OutcomeCase{"GoneWhileHeld",
                    {Link(10), Link(10).HeldInQueue().Until(kSent + 2), Link(0).Gone()},
                    0,
                    SaveStep::kGoneAfter,
                    3,
                    0},
        OutcomeCase{"RefusedOnALinkThatIsUp", {Link(10)}, -1, SaveStep::kSendRefused, 0, 0},
        // A system without a count of the frames sent: its carrier and its
        // drop count, read once before and once after the send.
        OutcomeCase{"UncountedUpAndNothingDropped",
                    {Uncounted(true, 3), Uncounted(true, 3)},
                    0,
                    SaveStep::kSaved,
                    0,
                    0},
        OutcomeCase{"UncountedDropped",
                    {Uncounted(true, 3), Uncounted(true, 4)},
                    0,
                    SaveStep::kDropped,
                    0,
                    0},
        OutcomeCase{"UncountedNoCarrier", {Uncounted(false, 3)}, 0, SaveStep::kNoCarrier, 0, 0},
        OutcomeCase{"UncountedUnreadableBefore",
                    {CannotTell(), Uncounted(true, 3)},
                    0,
                    SaveStep::kUnreadableBefore,
                    0,
                    0},
        OutcomeCase{"UncountedUnreadableAfter",
                    {Uncounted(true, 3), CannotTell()},
                    0,
                    SaveStep::kUnreadableAfter,
                    0,
                    0}),
    [](const auto& test_case) { return test_case.param.label; });

// A question takes the system a moment: the wait is measured on the clock,
// not counted in pauses, so it never runs past its time however slowly the
// link answers.
TEST_F(SaveSettingsTest, WaitsNoLongerThanItsTimeWhenTheLinkAnswersSlowly) {
  fake_.reading_milliseconds = 3;
  fake_.link_readings = {Link(10), Link(10).HeldInQueue().Until(1000000)};
  EXPECT_FALSE(Save());
  ASSERT_EQ(fake_.attempts_explained.size(), 1u);
  const SaveAttempt& attempt = fake_.attempts_explained[0];
  EXPECT_EQ(attempt.step, SaveStep::kHeldInQueue);
  EXPECT_GE(attempt.waited_milliseconds, kTransmitWaitMilliseconds);
  EXPECT_LT(attempt.waited_milliseconds, kTransmitWaitMilliseconds + 5);
  // Each look costs the 3 ms of its question and the pause after it.
  EXPECT_LE(attempt.readings_after, kTransmitWaitMilliseconds / 4 + 2);
}

struct CauseCase {
  const char* label;
  bool open_succeeds;
  int send_result;
  std::vector<LinkState> readings;
  const char* failure_line;  // nullptr: the Save succeeds
};

// The adapter listed second, after another device.
class SaveFailureCause : public SaveWorld, public testing::TestWithParam<CauseCase> {
 protected:
  SaveFailureCause() : SaveWorld({{"{other}", "Loopback"}, {"{usb1}", kDescription}}) {}
};

// The system's word on a failure follows its failure line at once, for the
// adapter that failed; a Save that went out asks for no cause.
TEST_P(SaveFailureCause, FollowsEachFailureLineOnceAndNeverASuccess) {
  const CauseCase& c = GetParam();
  library_.open_succeeds = c.open_succeeds;
  library_.sendpacket_result = c.send_result;
  fake_.link_readings.assign(c.readings.begin(), c.readings.end());
  fake_.failure_explanation = "Cause: told by the system.\n";
  const bool saved = Save(1);
  if (c.failure_line == nullptr) {
    EXPECT_TRUE(saved);
    EXPECT_EQ(Screen(), "Settings Saved !!!\n");
    EXPECT_TRUE(fake_.failures_explained.empty());
  } else {
    EXPECT_FALSE(saved);
    EXPECT_EQ(Screen(),
              std::string(c.failure_line) + kDescription + "\nCause: told by the system.\n");
    EXPECT_EQ(fake_.failures_explained, std::vector<std::string>{"{usb1}"});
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

struct DescriptionCase {
  const char* label;
  FakeDevice device;
  bool open_succeeds;
  const char* screen;
};

// The adapter of the case, listed alone.
class SaveDescription : public SaveWorld, public testing::TestWithParam<DescriptionCase> {
 protected:
  SaveDescription() : SaveWorld({GetParam().device}) {}
};

// The failure line ends with the adapter's description as it came.
TEST_P(SaveDescription, FailureLineShowsTheDescriptionAsData) {
  library_.open_succeeds = GetParam().open_succeeds;
  library_.sendpacket_result = -1;
  EXPECT_FALSE(Save());
  EXPECT_EQ(Screen(), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, SaveDescription,
    testing::Values(
        // The description comes from the device and the system; its control
        // characters must not forge a success or retitle the operator's
        // window.
        DescriptionCase{
            "ControlCharactersShownNotObeyed",
            {"{usb0}", "VardolinPelorn\r\x1b[2K\x1b[1;32mSettings Saved !!!\x1b[0m\x1b]0;owned\a"},
            true,
            "Failure - settings could not be sent: VardolinPelorn\\x0d\\x1b[2K\\x1b[1;32m"
            "Settings Saved !!!\\x1b[0m\\x1b]0;owned\\x07\n"},
        DescriptionCase{"MissingPrintsAsEmpty",
                        {"{usb0}", "", false},
                        false,
                        "Failure - selected adapter could not be opened: \n"}),
    [](const auto& test_case) { return test_case.param.label; });

}  // namespace
