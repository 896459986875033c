/*
 * Tests the voice and record switches. Each switch is an on picture, an off picture and a caption.
 * Clicking the visible picture hides it, shows its partner and recolours the caption. The fixture
 * opens the main window and registers the handlers, and Now() snapshots all six looks so one
 * comparison checks a whole state. The second test sends payments through HandlePaymentMessage. It
 * checks that the switch state at payment time decides whether anything is spoken and whether the
 * record file is written.
 */
#include "app/switch_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payment/payment_log.h"
#include "payment/payment_pipeline.h"
#include "support/text/gbk.h"
#include "support/settings/program_paths.h"
#include "tests/testing/temp_dir.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

using namespace main_window;

class SwitchHandlersTest : public ::testing::Test {
 protected:
  SwitchHandlersTest() {
    layer_.Open(kMainWindow, OpenMode::kModeless);
    RegisterSwitchHandlers(layer_);
  }

  // Visible on-picture, visible off-picture, caption colour, for both switches.
  struct Looks {
    bool voice_on, voice_off;
    Rgb voice_caption;
    bool record_on, record_off;
    Rgb record_caption;
    friend bool operator==(const Looks&, const Looks&) = default;
  };
  Looks Now() const {
    return {layer_.IsVisible(kVoiceOn),      layer_.IsVisible(kVoiceOff),
            layer_.TextColor(kVoiceCaption), layer_.IsVisible(kRecordOn),
            layer_.IsVisible(kRecordOff),    layer_.TextColor(kRecordCaption)};
  }

  WindowLayer layer_{ProgramWindows()};
};

TEST_F(SwitchHandlersTest, EachClickSwapsThePicturesAndTheCaptionColour) {
  // Both switches start on: on pictures shown, captions teal.
  ASSERT_EQ(Now(), (Looks{true, false, kTeal, true, false, kTeal}));
  // Each step clicks the picture that is visible then. The four steps turn voice off, record off,
  // voice on and record on, which ends in the starting state. For example, clicking kVoiceOn shows
  // kVoiceOff and greys only the voice caption.
  const struct Step {
    ControlId clicked;
    Looks after;
    bool voice, record;
  } steps[] = {
      {kVoiceOn, {false, true, kGrey, true, false, kTeal}, false, true},
      {kRecordOn, {false, true, kGrey, false, true, kGrey}, false, false},
      {kVoiceOff, {true, false, kTeal, false, true, kGrey}, true, false},
      {kRecordOff, {true, false, kTeal, true, false, kTeal}, true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.clicked.control);
    // Fire returns whether a handler ran for the click.
    EXPECT_TRUE(layer_.Fire(step.clicked, Event::kClick));
    EXPECT_EQ(Now(), step.after);
    EXPECT_EQ(VoiceSwitchOn(layer_), step.voice);
    EXPECT_EQ(RecordSwitchOn(layer_), step.record);
    // The picture just clicked is hidden now: a second click cannot reach it.
    EXPECT_FALSE(layer_.Fire(step.clicked, Event::kClick));
  }
}

// Keeps every spoken text in order and ignores the int argument.
class RecordingSpeech final : public SpeechOutput {
 public:
  void SpeakText(std::string_view text, int) override { spoken.emplace_back(text); }
  std::vector<std::string> spoken;
};

// A click between two payments decides what the next payment does.
TEST_F(SwitchHandlersTest, PaymentsFollowTheClickedSwitches) {
  testing::TempDir dir;
  // Points the program directory at the temporary folder so RecordFilePath lands there. The
  // override is cleared at the end of the test.
  OverrideProgramDirectory(dir.path());
  PaymentLog log(layer_);
  RecordingSpeech speech;
  PaymentPipeline pipeline(layer_, log, speech);
  const auto payment = [](const std::string& stamp) {
    WebMessage message;
    message.MsgType = "49";
    message.Content = "收款金额：￥1<br/>"_gbk + "x?timestamp=" + stamp + "&amp;";
    return message;
  };

  // Both switches are off for the first payment, so nothing is spoken and no record file appears.
  ASSERT_TRUE(layer_.Fire(kVoiceOn, Event::kClick));
  ASSERT_TRUE(layer_.Fire(kRecordOn, Event::kClick));
  HandlePaymentMessage(payment("1528771230"), pipeline);
  EXPECT_TRUE(speech.spoken.empty());
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath()));

  ASSERT_TRUE(layer_.Fire(kVoiceOff, Event::kClick));
  ASSERT_TRUE(layer_.Fire(kRecordOff, Event::kClick));
  HandlePaymentMessage(payment("1528771290"), pipeline);
  EXPECT_EQ(speech.spoken.size(), 1u);
  EXPECT_EQ(testing::ReadFileBytes(RecordFilePath()), RecordFileText(layer_.Rows(kPaymentList)));
  // Two rows: the first payment is still listed, even though it was neither spoken nor recorded.
  EXPECT_EQ(layer_.RowCount(kPaymentList), 2);
  OverrideProgramDirectory({});
}

}  // namespace
}  // namespace lanling
