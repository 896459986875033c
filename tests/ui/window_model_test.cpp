/*
 * Exercises WindowLayer against a small two-window table built here. Opening builds controls from
 * the table, and setters change state and notify listeners. Fire runs handlers only for what a
 * user could reach, modal opens block until the window closes, and the layer is driven from many
 * threads at once. The fixture registers one listener that copies every ChangeNotice under a
 * mutex. TakeNotices empties that copy, so tests call it right after Open to drop the notices that
 * opening produced.
 */
#include "ui/window_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/text/gbk.h"

namespace lanling {
namespace {

using enum ControlKind;

// The middle column has width 0, so the tests can show that a hidden column's cells are still
// kept.
constexpr std::array<ListColumnDef, 3> kColumns{{{"订单", 55}, {"对码", 0}, {"金额", 97}}};
// The second field of the second item is its enabled flag: 隐藏程序 starts disabled.
constexpr std::array<MenuItemDef, 2> kMenu{{{"显示程序"}, {"隐藏程序", false}}};

// One control of each kind the tests use. Most carry one non-default field (hidden, disabled,
// checked, cursor, columns) so that Open's copy of that field can be seen.
constexpr std::array kMainControls{
    ControlDef{.name = "标签1",
               .kind = kLabel,
               .left = 5,
               .top = 6,
               .text = "正在获取二维码",
               .text_color = kGreen},
    ControlDef{.name = "图形按钮1", .kind = kImageButton},
    ControlDef{.name = "图形按钮2", .kind = kImageButton, .visible = false},
    ControlDef{.name = "图形按钮3", .kind = kImageButton, .enabled = false},
    ControlDef{.name = "选择框1", .kind = kCheckBox},
    ControlDef{.name = "单选框1", .kind = kRadioButton, .checked = true},
    ControlDef{.name = "单选框2", .kind = kRadioButton},
    ControlDef{.name = "时钟1", .kind = kTimer, .visible = false},
    ControlDef{.name = "超级列表框1", .kind = kListView, .columns = kColumns},
    ControlDef{.name = "图片框1", .kind = kPictureBox, .cursor = Cursor::kHand},
};
constexpr std::array kDialogControls{
    ControlDef{.name = "透明标签1", .kind = kTransparentLabel},
};
constexpr std::array kWindows{
    WindowDef{.name = "Main", .menu = kMenu, .controls = kMainControls},
    WindowDef{.name = "Dialog", .controls = kDialogControls},
};

// Each id pairs a window name with a control or menu item name; kShowItem and kHideItem name menu
// items of Main.
constexpr ControlId kStatus{"Main", "标签1"};
constexpr ControlId kButton{"Main", "图形按钮1"};
constexpr ControlId kHiddenButton{"Main", "图形按钮2"};
constexpr ControlId kDisabledButton{"Main", "图形按钮3"};
constexpr ControlId kTick{"Main", "选择框1"};
constexpr ControlId kRadio1{"Main", "单选框1"};
constexpr ControlId kRadio2{"Main", "单选框2"};
constexpr ControlId kClock{"Main", "时钟1"};
constexpr ControlId kList{"Main", "超级列表框1"};
constexpr ControlId kPicture{"Main", "图片框1"};
constexpr ControlId kShowItem{"Main", "显示程序"};
constexpr ControlId kHideItem{"Main", "隐藏程序"};
constexpr ControlId kMessage{"Dialog", "透明标签1"};

class WindowModelTest : public ::testing::Test {
 protected:
  WindowModelTest() {
    // The listener can be called from several threads at once, as in
    // ManyThreadsChangeAndReadControlsAtOnce, so the copy is guarded.
    layer_.AddListener([this](const ChangeNotice& notice) {
      std::lock_guard lock(notices_mutex_);
      notices_.push_back(notice);
    });
  }

  std::vector<ChangeNotice> TakeNotices() {
    std::lock_guard lock(notices_mutex_);
    // Swaps in an empty vector, so each call returns only the notices since the previous call.
    return std::exchange(notices_, {});
  }

  WindowLayer layer_{kWindows};
  std::mutex notices_mutex_;
  std::vector<ChangeNotice> notices_;
};

TEST_F(WindowModelTest, OpenBuildsControlsFromTheTableAndCloseDropsThem) {
  // Before Open the window has no controls: reads give empty or false, and setters change nothing.
  // That is why the table's text is still there after Open.
  EXPECT_EQ(layer_.Text(kStatus), "");  // closed: nothing to read
  layer_.SetText(kStatus, "x");         // and nothing to change
  EXPECT_FALSE(layer_.IsVisible(kButton));

  layer_.Open("Main", OpenMode::kModeless);
  EXPECT_TRUE(layer_.IsOpen("Main"));
  EXPECT_TRUE(layer_.IsWindowVisible("Main"));
  EXPECT_EQ(layer_.Text(kStatus), "正在获取二维码"_gbk);
  EXPECT_EQ(layer_.TextColor(kStatus), kGreen);
  EXPECT_EQ(layer_.Position(kStatus), (Point{5, 6}));
  EXPECT_TRUE(layer_.IsVisible(kButton));
  EXPECT_FALSE(layer_.IsVisible(kHiddenButton));
  EXPECT_FALSE(layer_.IsEnabled(kDisabledButton));
  EXPECT_TRUE(layer_.IsChecked(kRadio1));
  EXPECT_EQ(layer_.CursorOf(kPicture), Cursor::kHand);
  EXPECT_TRUE(layer_.IsMenuItemEnabled(kShowItem));
  EXPECT_FALSE(layer_.IsMenuItemEnabled(kHideItem));

  layer_.SetText(kStatus, "changed");
  layer_.AppendRow(kList, {"#1"});
  // Closing drops both the changed text and the appended row.
  layer_.Close("Main");
  EXPECT_FALSE(layer_.IsOpen("Main"));
  EXPECT_EQ(layer_.Text(kStatus), "");

  // A window opened again starts from its table, not from what it showed before.
  layer_.Open("Main", OpenMode::kModeless);
  EXPECT_EQ(layer_.Text(kStatus), "正在获取二维码"_gbk);
  EXPECT_EQ(layer_.RowCount(kList), 0);
}

TEST_F(WindowModelTest, ChangesAreReadBackAndAnnouncedOnlyWhenSomethingChanged) {
  layer_.Open("Main", OpenMode::kModeless);
  TakeNotices();

  layer_.SetText(kStatus, "请扫描登录微信"_gbk);
  layer_.SetText(kStatus, "请扫描登录微信"_gbk);  // same text: no notice
  layer_.SetTextColor(kStatus, kRed);
  layer_.SetAlignment(kStatus, Align::kRight);
  layer_.Hide(kButton);
  layer_.SetEnabled(kDisabledButton, true);
  // Each move is its own change: the two calls give two kPosition notices, and the final position
  // is 358,197.
  layer_.MoveTop(kButton, 197);
  layer_.MoveLeft(kButton, 358);
  layer_.SetCursor(kPicture, Cursor::kArrow);
  // The string holds a zero byte, so the length-taking constructor is needed to keep all six
  // bytes.
  layer_.SetPicture(kPicture, std::string("\x89PNG\0\1", 6));
  layer_.SetInterval(kClock, 1000);
  layer_.SetMenuItemEnabled(kShowItem, false);

  EXPECT_EQ(layer_.Text(kStatus), "请扫描登录微信"_gbk);
  EXPECT_EQ(layer_.TextColor(kStatus), kRed);
  EXPECT_EQ(layer_.Alignment(kStatus), Align::kRight);
  EXPECT_FALSE(layer_.IsVisible(kButton));
  EXPECT_TRUE(layer_.IsEnabled(kDisabledButton));
  EXPECT_EQ(layer_.Position(kButton), (Point{358, 197}));
  EXPECT_EQ(layer_.CursorOf(kPicture), Cursor::kArrow);
  EXPECT_EQ(layer_.Picture(kPicture), std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(layer_.Interval(kClock), 1000);
  EXPECT_FALSE(layer_.IsMenuItemEnabled(kShowItem));

  // Gives one notice per call that altered something, in call order. The repeated SetText is
  // absent and the two moves appear twice.
  const std::vector<Property> expected{
      Property::kText,    Property::kTextColor, Property::kAlignment,      Property::kVisible,
      Property::kEnabled, Property::kPosition,  Property::kPosition,       Property::kCursor,
      Property::kPicture, Property::kInterval,  Property::kMenuItemEnabled};
  std::vector<Property> seen;
  for (const ChangeNotice& notice : TakeNotices()) {
    EXPECT_EQ(notice.window, "Main");
    seen.push_back(notice.property);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(WindowModelTest, WindowStateChangesOnlyWhileOpen) {
  // Window state set on a closed window is dropped, so the dialog still reads as not visible here.
  layer_.SetWindowVisible("Dialog", true);
  EXPECT_FALSE(layer_.IsWindowVisible("Dialog"));
  layer_.Open("Dialog", OpenMode::kModeless);
  layer_.SetWindowVisible("Dialog", false);
  layer_.SetMinimised("Dialog", true);
  layer_.SetStaysOnTop("Dialog", true);
  EXPECT_FALSE(layer_.IsWindowVisible("Dialog"));
  EXPECT_TRUE(layer_.IsMinimised("Dialog"));
  EXPECT_TRUE(layer_.StaysOnTop("Dialog"));
  layer_.Close("Dialog");
  // Close clears the window state. Reopening starts visible and not on top again, from the
  // definition rather than the last state.
  EXPECT_FALSE(layer_.IsMinimised("Dialog"));
  layer_.Open("Dialog", OpenMode::kModeless);
  EXPECT_TRUE(layer_.IsWindowVisible("Dialog"));
  EXPECT_FALSE(layer_.StaysOnTop("Dialog"));
}

TEST_F(WindowModelTest, ListRowsKeepEveryColumnIncludingHiddenOnes) {
  layer_.Open("Main", OpenMode::kModeless);
  TakeNotices();

  // AppendRow returns the new row's index. A row with no values is blank, and extra values past
  // the three columns are cut off, as rows[2] shows.
  EXPECT_EQ(layer_.AppendRow(kList, {"#1", "1528771230", "12.50"}), 0);
  EXPECT_EQ(layer_.AppendRow(kList), 1);
  EXPECT_EQ(layer_.AppendRow(kList, {"#3", "c", "1.00", "dropped"}), 2);
  // Only rows 0 to 2 and columns 0 to 2 exist, so row 3 and column 3 are refused with false.
  EXPECT_TRUE(layer_.SetCell(kList, 1, 1, "x"));
  EXPECT_FALSE(layer_.SetCell(kList, 3, 0, "no such row"));
  EXPECT_FALSE(layer_.SetCell(kList, 0, 3, "no such column"));
  layer_.ScrollTo(kList, 2);
  layer_.ScrollTo(kList, 7);  // out of range: ignored

  EXPECT_EQ(layer_.RowCount(kList), 3);
  EXPECT_EQ(layer_.Cell(kList, 0, 1), "1528771230");  // the zero-width column
  EXPECT_EQ(layer_.Cell(kList, 1, 1), "x");
  // Reads outside the rows, or of an unset cell, give an empty string instead of failing.
  EXPECT_EQ(layer_.Cell(kList, 1, 2), "");
  EXPECT_EQ(layer_.Cell(kList, 5, 0), "");
  EXPECT_EQ(layer_.Cell(kList, -1, 0), "");
  EXPECT_EQ(layer_.ScrolledRow(kList), 2);
  const auto rows = layer_.Rows(kList);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], (std::vector<std::string>{"#3", "c", "1.00"}));
  EXPECT_EQ(layer_.AppendRow(kStatus, {"a"}), -1);  // not a list

  // Five notices: three kRowAppended for rows 0 to 2, one kCell for the successful SetCell, and
  // one kScroll. The refused cells, the ignored scroll and the refused append to a label add none.
  const auto notices = TakeNotices();
  ASSERT_EQ(notices.size(), 5u);
  EXPECT_EQ(notices[1].property, Property::kRowAppended);
  EXPECT_EQ(notices[1].row, 1);
  EXPECT_EQ(notices[3].property, Property::kCell);
  EXPECT_EQ(notices[3].column, 1);
  EXPECT_EQ(notices[4].property, Property::kScroll);
}

TEST_F(WindowModelTest, EventsReachOnlyWhatAUserCouldReach) {
  int runs = 0;
  auto count = [&](const EventArgs&) { ++runs; };
  // On works while the window is closed. The handlers stay registered through Open, but Fire
  // before Open runs none of them.
  for (ControlId id : {kButton, kHiddenButton, kDisabledButton, kShowItem, kHideItem}) {
    layer_.On(id, Event::kClick, count);
  }
  layer_.On(kClock, Event::kTick, count);
  EXPECT_FALSE(layer_.Fire(kButton, Event::kClick));  // window not open
  layer_.Open("Main", OpenMode::kModeless);

  struct Case {
    ControlId id;
    Event event;
    bool runs;
  };
  // Fire returns whether a handler ran; hidden or disabled targets, a stopped timer and missing
  // handlers all give false.
  const Case cases[] = {
      {kButton, Event::kClick, true},
      {kHiddenButton, Event::kClick, false},
      {kDisabledButton, Event::kClick, false},
      {kButton, Event::kDoubleClick, false},  // no handler for it
      {kClock, Event::kTick, false},          // stopped
      {kShowItem, Event::kClick, true},
      {kHideItem, Event::kClick, false},  // disabled item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id.control));
    const int before = runs;
    EXPECT_EQ(layer_.Fire(c.id, c.event), c.runs);
    EXPECT_EQ(runs - before, c.runs ? 1 : 0);
  }

  // A timer ticks only while its interval is non-zero.
  layer_.SetInterval(kClock, 1000);
  EXPECT_TRUE(layer_.Fire(kClock, Event::kTick));
  layer_.SetInterval(kClock, 0);
  EXPECT_FALSE(layer_.Fire(kClock, Event::kTick));
  layer_.Show(kHiddenButton);
  EXPECT_TRUE(layer_.Fire(kHiddenButton, Event::kClick));
}

TEST_F(WindowModelTest, HandlersGetTheirArgumentsAndOneHandlerPerEvent) {
  layer_.Open("Main", OpenMode::kModeless);
  std::vector<std::int64_t> params;
  // An empty control name addresses the window itself. The handler receives the window, an empty
  // control, the event and the param passed to Fire.
  layer_.On({"Main", {}}, Event::kHotKey, [&](const EventArgs& args) {
    EXPECT_EQ(args.window, "Main");
    EXPECT_EQ(args.control, "");
    EXPECT_EQ(args.event, Event::kHotKey);
    params.push_back(args.param);
  });
  EXPECT_TRUE(layer_.Fire({"Main", {}}, Event::kHotKey, 33001));
  // A second On for the same event replaces the first instead of adding to it, so 33002 reaches
  // only the new handler. On with nullptr removes the handler, and Fire then returns false.
  layer_.On({"Main", {}}, Event::kHotKey, [&](const EventArgs&) { params.push_back(-1); });
  EXPECT_TRUE(layer_.Fire({"Main", {}}, Event::kHotKey, 33002));
  layer_.On({"Main", {}}, Event::kHotKey, nullptr);
  EXPECT_FALSE(layer_.Fire({"Main", {}}, Event::kHotKey, 33003));
  EXPECT_EQ(params, (std::vector<std::int64_t>{33001, -1}));
}

TEST_F(WindowModelTest, ClickTicksACheckBoxOrSelectsARadioButtonBeforeItsHandler) {
  layer_.Open("Main", OpenMode::kModeless);
  std::vector<bool> seen;
  // The disclaimer rule: the start button is enabled exactly while the box is ticked.
  layer_.On(kTick, Event::kClick, [&](const EventArgs&) {
    // The click flips the box before the handler runs, so the first click sees true and the second
    // sees false.
    seen.push_back(layer_.IsChecked(kTick));
    layer_.SetEnabled(kDisabledButton, layer_.IsChecked(kTick));
  });
  // The handler clears kRadio1 itself after the click selects kRadio2.
  layer_.On(kRadio2, Event::kClick, [&](const EventArgs&) { layer_.SetChecked(kRadio1, false); });

  EXPECT_TRUE(layer_.Fire(kTick, Event::kClick));
  EXPECT_TRUE(layer_.IsEnabled(kDisabledButton));
  EXPECT_TRUE(layer_.Fire(kTick, Event::kClick));
  EXPECT_FALSE(layer_.IsEnabled(kDisabledButton));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  EXPECT_TRUE(layer_.Fire(kRadio2, Event::kClick));
  EXPECT_TRUE(layer_.Fire(kRadio2, Event::kClick));  // a selected radio button stays selected
  EXPECT_TRUE(layer_.IsChecked(kRadio2));
  EXPECT_FALSE(layer_.IsChecked(kRadio1));
}

TEST_F(WindowModelTest, HandlersAndListenersMayCallBackIntoTheModel) {
  std::string read_back;
  // The listener and the handlers call back into the layer while Open is still running its
  // creation handler; all these nested calls must complete.
  layer_.AddListener([&](const ChangeNotice& notice) {
    if (notice.property == Property::kText) read_back = layer_.Text(kStatus);
  });
  layer_.On({"Main", {}}, Event::kCreated, [&](const EventArgs&) {
    layer_.SetText(kStatus, "created");
    layer_.Fire(kButton, Event::kClick);
  });
  layer_.On(kButton, Event::kClick, [&](const EventArgs&) { layer_.Hide(kButton); });

  layer_.Open("Main", OpenMode::kModeless);
  // The listener already reads the new text, so a notice comes after the change is stored.
  EXPECT_EQ(read_back, "created");
  EXPECT_FALSE(layer_.IsVisible(kButton));
}

TEST_F(WindowModelTest, CreatedRunsOnceAnOpenAndFirstActivationOnceAfterIt) {
  int created = 0;
  int activated = 0;
  layer_.On({"Main", {}}, Event::kCreated, [&](const EventArgs&) { ++created; });
  layer_.On({"Main", {}}, Event::kFirstActivation, [&](const EventArgs&) { ++activated; });

  layer_.Open("Main", OpenMode::kModeless);
  layer_.Fire({"Main", {}}, Event::kFirstActivation);
  // Open on an open window does not run Created again, and a second first-activation on the same
  // open window reaches no handler.
  layer_.Open("Main", OpenMode::kModeless);  // already open: only re-activated
  layer_.Fire({"Main", {}}, Event::kFirstActivation);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(activated, 1);

  // Closing and reopening gives one more Created and one more first activation.
  layer_.Close("Main");
  layer_.Open("Main", OpenMode::kModeless);
  layer_.Fire({"Main", {}}, Event::kFirstActivation);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(activated, 2);
}

TEST_F(WindowModelTest, CreatedOnlyOnceItsCreationHandlerHasReturned) {
  std::promise<void> entered;
  std::promise<void> release;
  // The handler runs on the opener thread and holds Open there. Meanwhile the window counts as
  // open but not yet created.
  layer_.On({"Main", {}}, Event::kCreated, [&](const EventArgs&) {
    EXPECT_FALSE(layer_.IsCreated("Main"));
    entered.set_value();
    release.get_future().wait();
  });
  std::jthread opener([&] { layer_.Open("Main", OpenMode::kModeless); });
  entered.get_future().wait();
  EXPECT_TRUE(layer_.IsOpen("Main"));
  EXPECT_FALSE(layer_.IsCreated("Main"));
  release.set_value();
  opener.join();
  // Created becomes true only once the handler has returned, and Close clears it.
  EXPECT_TRUE(layer_.IsCreated("Main"));
  layer_.Close("Main");
  EXPECT_FALSE(layer_.IsCreated("Main"));
}

TEST_F(WindowModelTest, ModalOpenWaitsForTheCloseOfItsWindow) {
  std::promise<void> shown;
  layer_.On({"Dialog", {}}, Event::kCreated, [&](const EventArgs&) { shown.set_value(); });
  // A modal Open blocks its thread until the window is closed and then returns true.
  auto opener = std::async(std::launch::async, [&] {
    const bool closed = layer_.Open("Dialog", OpenMode::kModal);
    // The opener resumes only after the close it waited for.
    return closed && !layer_.IsOpen("Dialog");
  });
  // Waits until the dialog exists, so the main thread works on an open window.
  shown.get_future().wait();
  EXPECT_TRUE(layer_.IsModal("Dialog"));
  // Controls of a modal window can be changed from another thread while the opener waits.
  layer_.SetText(kMessage, "message");
  EXPECT_EQ(layer_.Text(kMessage), "message");
  layer_.Close("Dialog");
  EXPECT_TRUE(opener.get());
  EXPECT_FALSE(layer_.IsModal("Dialog"));
  // Replaces the handler, because the old one would set a promise that is already satisfied, and
  // std::promise throws on that.
  layer_.On({"Dialog", {}}, Event::kCreated, [](const EventArgs&) {});
  layer_.Open("Dialog", OpenMode::kModeless);
  EXPECT_FALSE(layer_.IsModal("Dialog"));
}

TEST_F(WindowModelTest, ModalOpenReturnsAtOnceWhenTheCreationHandlerClosedTheWindow) {
  // The creation handler closes the window, so the modal Open has nothing to wait for and returns
  // true at once.
  layer_.On({"Dialog", {}}, Event::kCreated,
            [&](const EventArgs& args) { layer_.Close(args.window); });
  EXPECT_TRUE(layer_.Open("Dialog", OpenMode::kModal));
  EXPECT_FALSE(layer_.IsOpen("Dialog"));
}

TEST_F(WindowModelTest, StoppedModalWaitReturnsAndLeavesTheWindowOpen) {
  std::promise<void> shown;
  layer_.On({"Dialog", {}}, Event::kCreated, [&](const EventArgs&) { shown.set_value(); });
  std::promise<bool> result;
  // std::jthread passes its stop token as the first argument. A modal Open that sees a stop
  // returns false.
  std::jthread worker([&](std::stop_token stop) {
    result.set_value(layer_.Open("Dialog", OpenMode::kModal, stop));
  });
  shown.get_future().wait();
  worker.request_stop();
  EXPECT_FALSE(result.get_future().get());
  // The stop ends only the wait; the window stays open.
  EXPECT_TRUE(layer_.IsOpen("Dialog"));
}

TEST_F(WindowModelTest, ModalOpenOfAnOpenWindowWaitsForItsClose) {
  int created = 0;
  layer_.On({"Dialog", {}}, Event::kCreated, [&](const EventArgs&) { ++created; });
  layer_.Open("Dialog", OpenMode::kModeless);
  std::promise<void> reactivated;
  // Added after the first Open, so that its activation notice is missed and set_value runs only
  // once, for the second Open.
  layer_.AddListener([&](const ChangeNotice& notice) {
    if (notice.property == Property::kActivated) reactivated.set_value();
  });
  auto second = std::async(std::launch::async, [&] {
    // A modal Open of an already open window re-activates it and then waits for its close without
    // creating it again.
    return layer_.Open("Dialog", OpenMode::kModal) && !layer_.IsOpen("Dialog");
  });
  reactivated.get_future().wait();
  layer_.Close("Dialog");
  EXPECT_TRUE(second.get());
  EXPECT_EQ(created, 1);
}

TEST_F(WindowModelTest, ModalOpenOnTheUiThreadKeepsItsEventsFlowing) {
  // The user's click arrives through the pump while the opener waits on the same thread.
  constexpr ControlId kDialogClose{"Main", "图形按钮1"};
  layer_.Open("Main", OpenMode::kModeless);
  layer_.On(kDialogClose, Event::kClick, [&](const EventArgs&) { layer_.Close("Dialog"); });
  int pumped = 0;
  // The thread id marks the UI thread. A modal Open on that thread runs the pump with a `finished`
  // check instead of blocking, and here the pumped click closes the dialog after one round.
  layer_.SetEventPump(std::this_thread::get_id(), [&](const std::function<bool()>& finished) {
    while (!finished()) {
      ++pumped;
      layer_.Fire(kDialogClose, Event::kClick);
    }
  });
  EXPECT_TRUE(layer_.Open("Dialog", OpenMode::kModal));
  EXPECT_EQ(pumped, 1);
  EXPECT_FALSE(layer_.IsOpen("Dialog"));

  // Other threads still wait on the model, not in the pump.
  auto worker =
      std::async(std::launch::async, [&] { return layer_.Open("Dialog", OpenMode::kModal); });
  while (!layer_.IsOpen("Dialog")) std::this_thread::yield();
  // The worker is not the UI thread, so it waits without the pump, and `pumped` stays at 1.
  layer_.Close("Dialog");
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(pumped, 1);
}

TEST_F(WindowModelTest, WaitPumpsOnTheUiThreadAndEndsEarlyOnStop) {
  int pumped = 0;
  // On the UI thread Wait runs the pump until the time is up, and returns true when the full time
  // passed.
  layer_.SetEventPump(std::this_thread::get_id(), [&](const std::function<bool()>& finished) {
    while (!finished()) {
      ++pumped;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(layer_.Wait(std::chrono::milliseconds(20)));
  EXPECT_GT(pumped, 0);

  std::stop_source stop;
  stop.request_stop();
  // A stop already requested makes Wait return false at once, despite the hour.
  EXPECT_FALSE(layer_.Wait(std::chrono::hours(1), stop.get_token()));

  // Another thread sleeps instead of pumping, and a stop wakes it.
  const int pumped_before = pumped;
  std::stop_source worker_stop;
  // Off the UI thread Wait sleeps instead of pumping, and the stop wakes it early.
  auto worker = std::async(std::launch::async, [&] {
    return layer_.Wait(std::chrono::hours(1), worker_stop.get_token());
  });
  worker_stop.request_stop();
  EXPECT_FALSE(worker.get());
  EXPECT_EQ(pumped, pumped_before);
}

TEST(WindowModelUnknownNames, AreIgnoredWhenThePolicySaysSo) {
  // Under kIgnore an unknown window or control is a no-op. Reads give defaults, Fire and Open
  // return false, Definition gives nullptr, and known controls keep their table state.
  WindowLayer layer(kWindows, UnknownNamePolicy::kIgnore);
  layer.Open("Main", OpenMode::kModeless);
  layer.SetText({"Main", "标签99"}, "x");
  layer.SetText({"Nowhere", "标签1"}, "x");
  layer.On({"Main", "标签99"}, Event::kClick, [](const EventArgs&) { FAIL(); });
  EXPECT_EQ(layer.Text({"Main", "标签99"}), "");
  EXPECT_FALSE(layer.Fire({"Main", "标签99"}, Event::kClick));
  EXPECT_FALSE(layer.Open("Nowhere", OpenMode::kModal));
  EXPECT_FALSE(layer.IsMenuItemEnabled({"Main", "没有"}));
  EXPECT_EQ(layer.Definition("Nowhere"), nullptr);
  EXPECT_EQ(layer.Text({"Main", "标签1"}), "正在获取二维码"_gbk);
}

TEST(WindowModelUnknownNamesDeathTest, StopTheProgramNamingTheName) {
  // The threadsafe style re-executes the test program for each death statement instead of forking
  // the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WindowLayer layer(kWindows, UnknownNamePolicy::kAbort);
  layer.Open("Main", OpenMode::kModeless);
  // Under kAbort the message quotes the unknown name, whether it is a control, a window or a menu
  // item.
  EXPECT_DEATH(layer.SetText({"Main", "标签99"}, "x"), "unknown control \"标签99\"");
  EXPECT_DEATH(layer.Open("Nowhere", OpenMode::kModeless), "unknown window \"Nowhere\"");
  EXPECT_DEATH(layer.SetMenuItemEnabled({"Main", "没有"}, true), "\"没有\"");
}

TEST_F(WindowModelTest, ManyThreadsChangeAndReadControlsAtOnce) {
  layer_.Open("Main", OpenMode::kModeless);
  TakeNotices();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  const std::vector<std::string> texts{"aa", "bbbb", "cccccc"};
  std::atomic<bool> torn = false;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          layer_.SetText(kStatus, texts[static_cast<std::size_t>(i + t) % texts.size()]);
          const std::string read = layer_.Text(kStatus);
          // Every read must be one of the three whole texts, never a mix of two writes.
          if (std::find(texts.begin(), texts.end(), read) == texts.end()) torn = true;
          layer_.AppendRow(kList, {std::to_string(t)});
          layer_.SetVisible(kButton, i % 2 == 0);
          (void)layer_.IsVisible(kButton);
          (void)layer_.Cell(kList, i, 0);
          // Visibility flips every round, so Fire's result varies and is ignored.
          layer_.Fire(kButton, Event::kClick);
        }
      });
    }
    // A modal open released by another thread while the others keep changing controls.
    std::jthread closer([&] {
      // Closes only once the modal dialog is open and at least kRounds rows exist, so the modal
      // wait overlaps the workers' changes.
      while (!layer_.IsOpen("Dialog") || layer_.RowCount(kList) < kRounds)
        std::this_thread::yield();
      layer_.Close("Dialog");
    });
    // The main thread blocks here until the closer acts. Leaving the block joins every jthread.
    EXPECT_TRUE(layer_.Open("Dialog", OpenMode::kModal));
  }
  EXPECT_FALSE(torn);
  // All 8 × 200 = 1600 appends are kept, and each one gives exactly one kRowAppended notice.
  EXPECT_EQ(layer_.RowCount(kList), kThreads * kRounds);
  int appended = 0;
  for (const ChangeNotice& notice : TakeNotices()) {
    if (notice.property == Property::kRowAppended) ++appended;
  }
  EXPECT_EQ(appended, kThreads * kRounds);
}

}  // namespace
}  // namespace lanling
