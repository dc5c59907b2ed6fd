#include "frame/save_settings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frame/settings_frame.h"
#include "settings_table.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_platform.h"

namespace {

const char kDescription[] = "VardolinPelorn test adapter";

class SaveSettingsTest : public testing::Test {
 protected:
  SaveSettingsTest() : library_({{"{usb0}", kDescription}}) { InitSettingsTable(); }

  bool Save() { return SaveSettings(*library_.head(), fake_.platform(), out_); }

  FakeCaptureLibrary library_;
  FakePlatform fake_;
  std::ostringstream out_;
};

TEST_F(SaveSettingsTest, OpensWaitsSendsTheFrameAndCloses) {
  EXPECT_TRUE(Save());
  EXPECT_EQ(out_.str(), "Settings Saved !!!\n");
  EXPECT_EQ(library_.calls, (std::vector<std::string>{"open", "send", "close"}));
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
  EXPECT_EQ(out_.str(), std::string("Failure - selected adapter could not be opened: ") +
                            kDescription + "\n");
  EXPECT_EQ(library_.calls, std::vector<std::string>{"open"});
  EXPECT_TRUE(fake_.pauses.empty());
}

TEST_F(SaveSettingsTest, RefusedFrameClosesTheHandleAndSaysSo) {
  library_.sendpacket_result = -1;
  EXPECT_FALSE(Save());
  EXPECT_EQ(out_.str(),
            std::string("Failure - settings could not be sent: ") + kDescription + "\n");
  EXPECT_EQ(library_.calls, (std::vector<std::string>{"open", "send", "close"}));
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

}  // namespace
