// The window layer: a GUI-free, thread-safe model of the program's windows and their controls.
// Any thread may change or read a control; the Qt shell renders the model from its change
// notices and feeds user events back through Fire(). Tests drive the same model without Qt.
//
// Names are identifiers: window names are ASCII ("MainWindow"), control and menu-item names are
// UTF-8 as written in the window tables ("标签1"). Texts shown in controls are GBK program text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace lanling {

// 0xRRGGBB.
using Rgb = std::uint32_t;
inline constexpr Rgb kBlack = 0x000000;
inline constexpr Rgb kWhite = 0xFFFFFF;
inline constexpr Rgb kGreen = 0x008000;
inline constexpr Rgb kGrey = 0x808080;
inline constexpr Rgb kTeal = 0x008080;
inline constexpr Rgb kRed = 0xFF0000;
// A background colour that is not set: the control draws over the window picture.
inline constexpr Rgb kNoColor = 0xFFFFFFFFu;

enum class ControlKind {
  kImageButton,
  kLabel,
  kTransparentLabel,
  kPictureBox,
  kListView,
  kCheckBox,
  kRadioButton,
  kPushButton,
  kEditBox,
  kTimer,
  kServerSocket,
  kClientSocket,
  kMediaPlayer,
  kWebBrowser,
  kFileDialog,
};

enum class Align { kLeft, kCenter, kRight };
enum class Cursor { kArrow, kHand };

// Look and behaviour flags of a control, combined with |.
enum Style : std::uint32_t {
  kNoStyle = 0,
  kWrap = 1u << 0,
  kMultiLine = 1u << 1,
  kVerticalScroll = 1u << 2,
  kDigitsOnly = 1u << 3,
  kBold = 1u << 4,
  kGridLines = 1u << 5,
  kFullRowSelect = 1u << 6,
  kSingleSelection = 1u << 7,
  kShowSelectionAlways = 1u << 8,
  kNoBorder = 1u << 9,
  kNoColumnHeader = 1u << 10,
};

// A font as the window tables give it; an empty family is the system's default face and a
// height of 0 its default size. A negative height is the character height in pixels.
struct FontDef {
  std::string_view family{};
  int height = 0;
};

struct ListColumnDef {
  std::string_view caption{};  // UTF-8
  int width = 0;               // 0 hides the column; its cells stay addressable
};

// One row of a window table. Texts are UTF-8 here and become GBK when the model is built.
// Pictures are asset file names; an image button's hover, pressed and disabled pictures, where
// it has them, sit beside the normal one as <stem>_hover, <stem>_pressed, <stem>_disabled.
struct ControlDef {
  std::string_view name{};
  ControlKind kind = ControlKind::kLabel;
  std::string_view parent{};  // a picture box holding this control; empty for the window
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  std::string_view text{};
  Rgb text_color = kBlack;
  Rgb back_color = kNoColor;
  Align align = Align::kLeft;
  std::uint32_t style = kNoStyle;
  FontDef font{};
  Cursor cursor = Cursor::kArrow;
  std::string_view picture{};
  std::span<const ListColumnDef> columns{};
  int max_length = 0;  // edit boxes: bytes (multi-line) or characters (single line); 0 = no limit
};

struct MenuItemDef {
  std::string_view name{};  // UTF-8; also the caption
  bool enabled = true;
};

enum class OpenMode { kModal, kModeless };

struct WindowDef {
  std::string_view name{};
  std::string_view title{};  // UTF-8 stored title; empty when the window has none
  int width = 0;
  int height = 0;
  std::string_view background{};  // asset file name
  bool centred = true;            // otherwise shown at (left, top)
  int left = 0;
  int top = 0;
  bool stays_on_top = false;
  bool esc_closes = false;
  bool draggable = true;
  OpenMode opened_as = OpenMode::kModal;  // how the program opens it
  std::string_view icon{};                // asset file name; empty for none
  std::string_view menu_title{};          // hidden top-level item holding the popup menu
  std::span<const MenuItemDef> menu{};
  std::span<const ControlDef> controls{};
};

// Addresses one control (or menu item) of one window.
struct ControlId {
  std::string_view window;
  std::string_view control;
  // Nonzero: that open of the window only (see WindowLayer::Generation); a later open of the
  // same window reads as closed to it.
  std::uint64_t generation = 0;
};

struct Point {
  int left = 0;
  int top = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class Event {
  kCreated,           // the window was opened; fired by Open() on the opener's thread
  kFirstActivation,   // the first activation after an open; later ones are ignored
  kCloseQuery,        // the system asks the window to close (Alt+F4, taskbar)
  kTrayNotification,  // param: 1 left click, 2 double-click, 3 right click / menu key
  kHotKey,            // param: the hot-key identifier
  kClick,             // controls and menu items
  kDoubleClick,
  kTick,
  kContentChanged,  // fired by the shell when the user edits; a program change fires nothing
};

struct EventArgs {
  std::string_view window;
  std::string_view control;  // empty for window events
  Event event = Event::kClick;
  std::int64_t param = 0;
};

using EventHandler = std::function<void(const EventArgs&)>;

enum class Property {
  // Controls.
  kText,
  kTextColor,
  kAlignment,
  kVisible,
  kEnabled,
  kChecked,
  kPosition,
  kPicture,
  kCursor,
  kInterval,
  kRowAppended,  // row set
  kCell,         // row and column set
  kScroll,       // row set
  kNavigate,     // web browser: the text is the address to load
  // Windows (control empty) and menu items (control = item name).
  kOpened,
  kClosed,
  kWindowVisible,
  kMinimised,
  kCentred,
  kActivated,
  kStaysOnTop,
  kMenuItemEnabled,
};

struct ChangeNotice {
  std::string window;
  std::string control;
  Property property = Property::kText;
  int row = -1;
  int column = -1;
};

using ChangeListener = std::function<void(const ChangeNotice&)>;

// Keeps a thread's own events flowing until `finished` says true: the shell's nested event loop,
// so that a modal open on the UI thread does not freeze the windows it waits for.
using EventPump = std::function<void(const std::function<bool()>& finished)>;
// Asks a pump that sleeps between its events to look at `finished` again no later than `at` (a
// time passed: at once). Callable from any thread. Model changes need none: the pump's owner
// hears of every change through its listener.
using PumpWake = std::function<void(std::chrono::steady_clock::time_point at)>;

// What an unknown window, control or menu-item name does: a programming error, so debug builds
// stop with a message naming it; release builds ignore the call.
enum class UnknownNamePolicy { kAbort, kIgnore };
#ifdef NDEBUG
inline constexpr UnknownNamePolicy kDefaultUnknownNamePolicy = UnknownNamePolicy::kIgnore;
#else
inline constexpr UnknownNamePolicy kDefaultUnknownNamePolicy = UnknownNamePolicy::kAbort;
#endif

// The windows of the program. Every window starts closed; Open() builds its controls from its
// table. Controls of a closed window read as empty, hidden and disabled, and changes to them are
// dropped, as a destroyed window would have it.
//
// Handlers and listeners run on the thread that caused them (Fire, Open, or the changing call)
// with no lock held, so they may call back into the model.
class WindowLayer final {
 public:
  explicit WindowLayer(std::span<const WindowDef> windows,
                       UnknownNamePolicy policy = kDefaultUnknownNamePolicy);
  ~WindowLayer();
  WindowLayer(const WindowLayer&) = delete;
  WindowLayer& operator=(const WindowLayer&) = delete;

  // Controls.
  void SetText(ControlId id, std::string text);
  void SetTextColor(ControlId id, Rgb color);
  void SetAlignment(ControlId id, Align align);
  void SetVisible(ControlId id, bool visible);
  void Show(ControlId id) { SetVisible(id, true); }
  void Hide(ControlId id) { SetVisible(id, false); }
  void SetEnabled(ControlId id, bool enabled);
  void SetChecked(ControlId id, bool checked);
  void MoveTop(ControlId id, int top);
  void MoveLeft(ControlId id, int left);
  void SetPicture(ControlId id, std::string bytes);
  void SetCursor(ControlId id, Cursor cursor);
  // 0 stops the timer.
  void SetInterval(ControlId id, int interval_ms);
  // Web browser: loading the address starts the browser's own download of it.
  void Navigate(ControlId id, std::string address);

  [[nodiscard]] std::string Text(ControlId id) const;
  [[nodiscard]] Rgb TextColor(ControlId id) const;
  [[nodiscard]] Align Alignment(ControlId id) const;
  [[nodiscard]] bool IsVisible(ControlId id) const;
  [[nodiscard]] bool IsEnabled(ControlId id) const;
  [[nodiscard]] bool IsChecked(ControlId id) const;
  [[nodiscard]] Point Position(ControlId id) const;
  // The picture set at run time; empty while the control shows its table picture.
  [[nodiscard]] std::string Picture(ControlId id) const;
  [[nodiscard]] Cursor CursorOf(ControlId id) const;
  [[nodiscard]] int Interval(ControlId id) const;

  // List views. A row has one cell per column.
  // Appends a row (cells beyond the column count are dropped) and returns its index, or -1.
  int AppendRow(ControlId id, std::vector<std::string> cells = {});
  bool SetCell(ControlId id, int row, int column, std::string text);
  // Empties the list (a new day); announced as kRowAppended with row -1.
  void ClearRows(ControlId id);
  [[nodiscard]] std::string Cell(ControlId id, int row, int column) const;
  [[nodiscard]] int RowCount(ControlId id) const;
  [[nodiscard]] std::vector<std::vector<std::string>> Rows(ControlId id) const;
  void ScrollTo(ControlId id, int row);
  // The row last scrolled to, -1 before any.
  [[nodiscard]] int ScrolledRow(ControlId id) const;

  // Menu items (ControlId.control = item name).
  void SetMenuItemEnabled(ControlId id, bool enabled);
  [[nodiscard]] bool IsMenuItemEnabled(ControlId id) const;

  // Windows. Opening a window that is open only re-activates it (a modal open still waits for
  // its close). A modal open returns true once the window is closed, at once if the creation
  // handler already closed it, and false when `stop` is requested first (the window stays).
  bool Open(std::string_view window, OpenMode mode);
  bool Open(std::string_view window, OpenMode mode, std::stop_token stop);
  // A nonzero `generation` closes that open only, never a later one.
  void Close(std::string_view window, std::uint64_t generation = 0);
  [[nodiscard]] bool IsOpen(std::string_view window) const;
  // Counts the window's opens: the number of the current (or last) one, 0 before the first.
  // Work started for one open keeps it, and reaches that open only through it.
  [[nodiscard]] std::uint64_t Generation(std::string_view window) const;
  // Open and past its creation handler, which fills it in: what a watcher of the window waits for.
  [[nodiscard]] bool IsCreated(std::string_view window) const;
  // Open, and opened modal by the open that created it: its opener waits, and the user may not
  // reach the program's other windows meanwhile.
  [[nodiscard]] bool IsModal(std::string_view window) const;
  void SetWindowVisible(std::string_view window, bool visible);
  [[nodiscard]] bool IsWindowVisible(std::string_view window) const;
  void SetMinimised(std::string_view window, bool minimised);
  [[nodiscard]] bool IsMinimised(std::string_view window) const;
  void SetStaysOnTop(std::string_view window, bool on_top);
  [[nodiscard]] bool StaysOnTop(std::string_view window) const;
  void Centre(std::string_view window);
  void Activate(std::string_view window);
  [[nodiscard]] const WindowDef* Definition(std::string_view window) const;

  // Events. One handler per window, control and event; a later one replaces it. Use an empty
  // control name for window events.
  void On(ControlId id, Event event, EventHandler handler);
  // Runs the handler on this thread and says whether one ran. As a user could not, an event
  // reaches nothing in a closed window, a click nothing hidden or disabled, and a tick no
  // stopped timer. A click ticks a check box or selects a radio button before its handler runs.
  bool Fire(ControlId id, Event event, std::int64_t param = 0);

  // A modal open on `ui_thread` waits in `pump` instead of blocking the thread. A pump that
  // sleeps until its next event gives `wake`, which a stop or a wait's deadline calls.
  void SetEventPump(std::thread::id ui_thread, EventPump pump, PumpWake wake = {});

  // The "wait N ms" of handlers and workers: on the UI thread the windows keep working through
  // the pump meanwhile; elsewhere it sleeps. Returns false when `stop` ended it early.
  bool Wait(std::chrono::milliseconds duration, std::stop_token stop = {});

  // Change notices, sent after every change of state, from the changing thread. A notice says
  // what changed, not to what: notices of two threads may arrive in either order, so read the
  // current value back. A listener removed while another thread is notifying may still
  // receive that one notice.
  int AddListener(ChangeListener listener);
  void RemoveListener(int listener_id);

 private:
  struct ControlState;
  struct WindowState;
  using Notices = std::vector<ChangeNotice>;
  using HandlerKey = std::tuple<std::string, std::string, Event>;

  WindowState* FindWindow(std::string_view window) const;
  // The control of an open window, nullptr otherwise; unknown names go through the policy.
  ControlState* FindControl(ControlId id) const;
  // The control's index in its window's table; the table size when there is none.
  static std::size_t ControlIndex(const WindowState& window, std::string_view control);
  int FindMenuItem(const WindowState& window, std::string_view item) const;
  void Unknown(std::string_view what, std::string_view window, std::string_view name) const;
  void Notify(const Notices& notices);
  template <typename Fn>
  void ChangeControl(ControlId id, Property property, Fn&& change);
  template <typename T, typename Fn>
  T ReadControl(ControlId id, T absent, Fn&& read) const;
  void ChangeWindow(std::string_view window, Property property,
                    const std::function<bool(WindowState&)>& change);
  bool WaitClosed(std::string_view window, std::uint64_t generation, std::stop_token stop);

  UnknownNamePolicy policy_;
  std::vector<std::unique_ptr<WindowState>> windows_;
  mutable std::mutex mutex_;
  std::condition_variable_any closed_;
  std::map<HandlerKey, std::shared_ptr<const EventHandler>> handlers_;
  std::map<int, std::shared_ptr<const ChangeListener>> listeners_;
  int next_listener_id_ = 1;
  std::thread::id ui_thread_;
  std::shared_ptr<const EventPump> pump_;
  std::shared_ptr<const PumpWake> wake_;
};

}  // namespace lanling
