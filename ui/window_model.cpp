/*
 * Keeps the state of every window and control in memory and reports each change to listeners, so
 * shells can draw from it while program logic reads and writes it from any thread. The constructor
 * turns each WindowDef into a list of initial control states. Open copies that list into the live
 * state, bumps the window's generation and fires kCreated, and Close drops the live state again.
 * Every setter edits under mutex_ and notifies listeners only after the lock is released. A modal
 * Open waits for its own close, either by running the shell's event pump on the UI thread or on
 * closed_ anywhere else.
 */
#include "ui/window_model.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/runtime/stop_wait.h"
#include "support/text/gbk.h"

namespace lanling {

// Only text, colour, alignment, visibility, enabled, checked, position and cursor are seeded from
// the table. Picture bytes, interval and rows start empty, 0 and empty until a setter runs.
struct WindowLayer::ControlState {
  std::string text;
  Rgb text_color = kBlack;
  Align align = Align::kLeft;
  bool visible = false;
  bool enabled = false;
  bool checked = false;
  Point position;
  std::string picture;
  Cursor cursor = Cursor::kArrow;
  int interval_ms = 0;
  // Every row holds exactly as many cells as the control's table has columns, because AppendRow
  // pads or cuts each row to that count.
  std::vector<std::vector<std::string>> rows;
  // Holds -1 while no row has been scrolled to; ClearRows resets it to -1.
  int scrolled_row = -1;
};

struct WindowLayer::WindowState {
  // Points into the span given to the constructor, so that span must outlive the layer.
  const WindowDef* def = nullptr;
  // Built once from the table (texts already GBK); an open copies them.
  std::vector<ControlState> initial;
  // Empty while the window is closed. When open, index i matches def->controls[i].
  std::vector<ControlState> controls;
  // Indexed like def->menu and refilled from the table at each open.
  std::vector<bool> menu_enabled;
  bool open = false;
  bool visible = false;
  bool minimised = false;
  bool stays_on_top = false;
  // Set by the first kFirstActivation of an open. Later ones are refused until the next Open
  // resets it.
  bool activated = false;
  bool modal = false;
  // Counts opens, so that a modal opener is released by the close of its own open only.
  std::uint64_t generation = 0;
  // The open whose creation handler has returned.
  std::uint64_t created_generation = 0;
};

// Each window's table text goes through Gbk once here, so every later open only copies ready
// bytes. windows_ is filled only here, so WindowState pointers handed out later stay valid.
WindowLayer::WindowLayer(std::span<const WindowDef> windows, UnknownNamePolicy policy)
    : policy_(policy) {
  for (const WindowDef& def : windows) {
    auto window = std::make_unique<WindowState>();
    window->def = &def;
    for (const ControlDef& control : def.controls) {
      ControlState& state = window->initial.emplace_back();
      state.text = Gbk(control.text);
      state.text_color = control.text_color;
      state.align = control.align;
      state.visible = control.visible;
      state.enabled = control.enabled;
      state.checked = control.checked;
      state.position = {control.left, control.top};
      state.cursor = control.cursor;
    }
    windows_.push_back(std::move(window));
  }
}

// Defined here because ControlState and WindowState are complete only in this file.
WindowLayer::~WindowLayer() = default;

// Under kIgnore an unknown name is silent, and the caller returns its absent value. Under any
// other policy the name is printed and the program aborts at the first use of a misspelled name.
void WindowLayer::Unknown(std::string_view what, std::string_view window,
                          std::string_view name) const {
  if (policy_ == UnknownNamePolicy::kIgnore) return;
  std::fprintf(stderr, "window layer: unknown %.*s \"%.*s\" in window \"%.*s\"\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(name.size()),
               name.data(), static_cast<int>(window.size()), window.data());
  std::abort();
}

// Does not lock by itself; callers hold mutex_.
WindowLayer::WindowState* WindowLayer::FindWindow(std::string_view window) const {
  for (const auto& state : windows_) {
    if (state->def->name == window) return state.get();
  }
  Unknown("window", window, window);
  return nullptr;
}

// Returns defs.size() when no row matches, and callers compare against that to detect an unknown
// control. The first matching row wins.
std::size_t WindowLayer::ControlIndex(const WindowState& window, std::string_view control) {
  const auto& defs = window.def->controls;
  std::size_t index = 0;
  while (index < defs.size() && defs[index].name != control) ++index;
  return index;
}

WindowLayer::ControlState* WindowLayer::FindControl(ControlId id) const {
  WindowState* window = FindWindow(id.window);
  if (window == nullptr) return nullptr;
  const std::size_t index = ControlIndex(*window, id.control);
  if (index == window->def->controls.size()) {
    Unknown("control", id.window, id.control);
    return nullptr;
  }
  // An id with generation 0 reaches whichever open is current. A non-zero generation reaches only
  // that open, so an id kept from a closed and reopened window reads absent values and writes
  // nothing. A closed window yields null without reporting a name as unknown.
  const bool reachable =
      window->open && (id.generation == 0 || id.generation == window->generation);
  return reachable ? &window->controls[index] : nullptr;
}

// Returns -1 after Unknown when the name is no menu item either, which is why the message names
// both.
int WindowLayer::FindMenuItem(const WindowState& window, std::string_view item) const {
  const auto& items = window.def->menu;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].name == item) return static_cast<int>(i);
  }
  Unknown("control or menu item", window.def->name, item);
  return -1;
}

// Listener pointers are copied under the lock and called without it. A listener may therefore call
// back into the layer, and a listener removed meanwhile still receives this batch. Each notice
// reaches every listener before the next notice is sent.
void WindowLayer::Notify(const Notices& notices) {
  if (notices.empty()) return;
  std::vector<std::shared_ptr<const ChangeListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  for (const ChangeNotice& notice : notices) {
    for (const auto& listener : listeners) (*listener)(notice);
  }
}

// `change` edits the state under the lock and says whether anything changed.
template <typename Fn>
void WindowLayer::ChangeControl(ControlId id, Property property, Fn&& change) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    ControlState* control = FindControl(id);
    // No notice is sent when the control is unreachable or nothing changed: setting the same text
    // twice notifies only once.
    if (control == nullptr || !change(*control)) return;
    notices.push_back({std::string(id.window), std::string(id.control), property});
  }
  Notify(notices);
}

template <typename T, typename Fn>
T WindowLayer::ReadControl(ControlId id, T absent, Fn&& read) const {
  std::lock_guard lock(mutex_);
  const ControlState* control = FindControl(id);
  return control == nullptr ? absent : read(*control);
}

namespace {

// Assigns and says whether the value changed.
template <typename T, typename U>
bool Assign(T& field, U&& value) {
  // Compares first, so value is moved from only when it differs.
  if (field == value) return false;
  field = std::forward<U>(value);
  return true;
}

}  // namespace

void WindowLayer::SetText(ControlId id, std::string text) {
  ChangeControl(id, Property::kText,
                [&](ControlState& c) { return Assign(c.text, std::move(text)); });
}

void WindowLayer::SetTextColor(ControlId id, Rgb color) {
  ChangeControl(id, Property::kTextColor,
                [&](ControlState& c) { return Assign(c.text_color, color); });
}

void WindowLayer::SetAlignment(ControlId id, Align align) {
  ChangeControl(id, Property::kAlignment, [&](ControlState& c) { return Assign(c.align, align); });
}

void WindowLayer::SetVisible(ControlId id, bool visible) {
  ChangeControl(id, Property::kVisible,
                [&](ControlState& c) { return Assign(c.visible, visible); });
}

void WindowLayer::SetEnabled(ControlId id, bool enabled) {
  ChangeControl(id, Property::kEnabled,
                [&](ControlState& c) { return Assign(c.enabled, enabled); });
}

void WindowLayer::SetChecked(ControlId id, bool checked) {
  ChangeControl(id, Property::kChecked,
                [&](ControlState& c) { return Assign(c.checked, checked); });
}

void WindowLayer::MoveTop(ControlId id, int top) {
  ChangeControl(id, Property::kPosition,
                [&](ControlState& c) { return Assign(c.position.top, top); });
}

void WindowLayer::MoveLeft(ControlId id, int left) {
  ChangeControl(id, Property::kPosition,
                [&](ControlState& c) { return Assign(c.position.left, left); });
}

void WindowLayer::SetPicture(ControlId id, std::string bytes) {
  // Always announced: the same bytes set again still mean "show this picture now".
  ChangeControl(id, Property::kPicture, [&](ControlState& c) {
    c.picture = std::move(bytes);
    return true;
  });
}

void WindowLayer::SetCursor(ControlId id, Cursor cursor) {
  ChangeControl(id, Property::kCursor, [&](ControlState& c) { return Assign(c.cursor, cursor); });
}

void WindowLayer::SetInterval(ControlId id, int interval_ms) {
  // A negative interval counts as 0, which stops the timer because Fire drops ticks while the
  // interval is 0 or less.
  if (interval_ms < 0) interval_ms = 0;
  ChangeControl(id, Property::kInterval,
                [&](ControlState& c) { return Assign(c.interval_ms, interval_ms); });
}

// Like SetPicture, this always notifies, so setting the same address again still means "navigate
// now". The address is kept in the control's text.
void WindowLayer::Navigate(ControlId id, std::string address) {
  ChangeControl(id, Property::kNavigate, [&](ControlState& c) {
    c.text = std::move(address);
    return true;
  });
}

// Every reader returns a copy. It falls back to the default given to ReadControl when the window
// is closed, the generation is stale or, under kIgnore, the name is unknown.
std::string WindowLayer::Text(ControlId id) const {
  return ReadControl(id, std::string(), [](const ControlState& c) { return c.text; });
}

Rgb WindowLayer::TextColor(ControlId id) const {
  return ReadControl(id, kBlack, [](const ControlState& c) { return c.text_color; });
}

Align WindowLayer::Alignment(ControlId id) const {
  return ReadControl(id, Align::kLeft, [](const ControlState& c) { return c.align; });
}

bool WindowLayer::IsVisible(ControlId id) const {
  return ReadControl(id, false, [](const ControlState& c) { return c.visible; });
}

bool WindowLayer::IsEnabled(ControlId id) const {
  return ReadControl(id, false, [](const ControlState& c) { return c.enabled; });
}

bool WindowLayer::IsChecked(ControlId id) const {
  return ReadControl(id, false, [](const ControlState& c) { return c.checked; });
}

Point WindowLayer::Position(ControlId id) const {
  return ReadControl(id, Point{}, [](const ControlState& c) { return c.position; });
}

std::string WindowLayer::Picture(ControlId id) const {
  return ReadControl(id, std::string(), [](const ControlState& c) { return c.picture; });
}

Cursor WindowLayer::CursorOf(ControlId id) const {
  return ReadControl(id, Cursor::kArrow, [](const ControlState& c) { return c.cursor; });
}

int WindowLayer::Interval(ControlId id) const {
  return ReadControl(id, 0, [](const ControlState& c) { return c.interval_ms; });
}

// Only a control whose table lists columns accepts rows; any other control returns -1. Cells are
// resized to the column count, so four cells sent to kPaymentList become six, the last two empty.
// The result is the new row's index.
int WindowLayer::AppendRow(ControlId id, std::vector<std::string> cells) {
  Notices notices;
  int row = -1;
  {
    std::lock_guard lock(mutex_);
    ControlState* control = FindControl(id);
    if (control == nullptr) return -1;
    // Cannot be null here, since FindControl just found the window.
    const WindowState& window = *FindWindow(id.window);
    const std::size_t columns =
        window.def->controls[ControlIndex(window, id.control)].columns.size();
    if (columns == 0) return -1;
    cells.resize(columns);
    control->rows.push_back(std::move(cells));
    row = static_cast<int>(control->rows.size()) - 1;
    notices.push_back(
        {std::string(id.window), std::string(id.control), Property::kRowAppended, row});
  }
  Notify(notices);
  return row;
}

void WindowLayer::ClearRows(ControlId id) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    ControlState* control = FindControl(id);
    // Clearing a list that is already empty sends nothing.
    if (control == nullptr || control->rows.empty()) return;
    control->rows.clear();
    control->scrolled_row = -1;
    // A clear is reported as kRowAppended with row -1, and listeners tell it from an append by
    // that row.
    notices.push_back(
        {std::string(id.window), std::string(id.control), Property::kRowAppended, -1});
  }
  Notify(notices);
}

bool WindowLayer::SetCell(ControlId id, int row, int column, std::string text) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    ControlState* control = FindControl(id);
    // Returns false only when the control is unreachable or the cell lies out of range.
    if (control == nullptr || row < 0 || column < 0) return false;
    const auto r = static_cast<std::size_t>(row);
    const auto col = static_cast<std::size_t>(column);
    if (r >= control->rows.size() || col >= control->rows[r].size()) return false;
    // Same text: counts as success but sends no notice.
    if (!Assign(control->rows[r][col], std::move(text))) return true;
    notices.push_back(
        {std::string(id.window), std::string(id.control), Property::kCell, row, column});
  }
  Notify(notices);
  return true;
}

std::string WindowLayer::Cell(ControlId id, int row, int column) const {
  return ReadControl(id, std::string(), [&](const ControlState& c) {
    if (row < 0 || column < 0) return std::string();
    const auto r = static_cast<std::size_t>(row);
    const auto col = static_cast<std::size_t>(column);
    if (r >= c.rows.size() || col >= c.rows[r].size()) return std::string();
    return c.rows[r][col];
  });
}

int WindowLayer::RowCount(ControlId id) const {
  return ReadControl(id, 0, [](const ControlState& c) { return static_cast<int>(c.rows.size()); });
}

std::vector<std::vector<std::string>> WindowLayer::Rows(ControlId id) const {
  return ReadControl(id, std::vector<std::vector<std::string>>(),
                     [](const ControlState& c) { return c.rows; });
}

// Out-of-range rows are ignored. An in-range row always notifies, even when it is already the
// scrolled row.
void WindowLayer::ScrollTo(ControlId id, int row) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    ControlState* control = FindControl(id);
    if (control == nullptr || row < 0 || static_cast<std::size_t>(row) >= control->rows.size()) {
      return;
    }
    control->scrolled_row = row;
    notices.push_back({std::string(id.window), std::string(id.control), Property::kScroll, row});
  }
  Notify(notices);
}

int WindowLayer::ScrolledRow(ControlId id) const {
  return ReadControl(id, -1, [](const ControlState& c) { return c.scrolled_row; });
}

// Does nothing while the window is closed, since menu_enabled is rebuilt from the table at the
// next open.
void WindowLayer::SetMenuItemEnabled(ControlId id, bool enabled) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowState* window = FindWindow(id.window);
    if (window == nullptr) return;
    const int item = FindMenuItem(*window, id.control);
    if (item < 0 || !window->open) return;
    const auto index = static_cast<std::size_t>(item);
    if (window->menu_enabled[index] == enabled) return;
    window->menu_enabled[index] = enabled;
    notices.push_back(
        {std::string(id.window), std::string(id.control), Property::kMenuItemEnabled});
  }
  Notify(notices);
}

bool WindowLayer::IsMenuItemEnabled(ControlId id) const {
  std::lock_guard lock(mutex_);
  const WindowState* window = FindWindow(id.window);
  if (window == nullptr) return false;
  const int item = FindMenuItem(*window, id.control);
  return item >= 0 && window->open && window->menu_enabled[static_cast<std::size_t>(item)];
}

// Window-level setters are ignored while the window is closed. Centre and Activate pass a change
// that always reports true, so they notify every time.
void WindowLayer::ChangeWindow(std::string_view window, Property property,
                               const std::function<bool(WindowState&)>& change) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowState* state = FindWindow(window);
    if (state == nullptr || !state->open || !change(*state)) return;
    notices.push_back({std::string(window), std::string(), property});
  }
  Notify(notices);
}

// Without a stop token, a modal open waits until the window closes.
bool WindowLayer::Open(std::string_view window, OpenMode mode) {
  return Open(window, mode, std::stop_token());
}

// Opening a window that is already open sends only kActivated. It resets nothing, fires no
// kCreated, and a modal caller waits on the current generation.
bool WindowLayer::Open(std::string_view window, OpenMode mode, std::stop_token stop) {
  bool created = false;
  std::uint64_t generation = 0;
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowState* state = FindWindow(window);
    if (state == nullptr) return false;
    if (state->open) {
      notices.push_back({std::string(window), std::string(), Property::kActivated});
    } else {
      const WindowDef& def = *state->def;
      // Each open starts from the table's first state, discarding everything changed during an
      // earlier open.
      state->controls = state->initial;
      state->menu_enabled.clear();
      for (const MenuItemDef& item : def.menu) state->menu_enabled.push_back(item.enabled);
      state->open = true;
      state->visible = true;
      state->minimised = false;
      state->stays_on_top = def.stays_on_top;
      state->activated = false;
      state->modal = mode == OpenMode::kModal;
      ++state->generation;
      created = true;
      notices.push_back({std::string(window), std::string(), Property::kOpened});
    }
    generation = state->generation;
  }
  Notify(notices);
  if (created) {
    // kCreated runs after the lock is released and kOpened has gone out, so its handler can set up
    // controls. created_generation is written only after the handler returns, so IsCreated stays
    // false while the handler runs.
    Fire({window, {}}, Event::kCreated);
    std::lock_guard lock(mutex_);
    if (WindowState* state = FindWindow(window)) state->created_generation = generation;
  }
  if (mode == OpenMode::kModeless) return true;
  // Returns true once this open is closed and false when a stop arrives first.
  return WaitClosed(window, generation, std::move(stop));
}

bool WindowLayer::WaitClosed(std::string_view window, std::uint64_t generation,
                             std::stop_token stop) {
  std::unique_lock lock(mutex_);
  WindowState* state = FindWindow(window);
  if (state == nullptr) return true;
  // Counts as closed either when the window is shut or when it has been reopened since, because a
  // new generation means this open has ended.
  auto closed = [state, generation] { return !state->open || state->generation != generation; };
  // Blocking the UI thread would freeze the shell, so there the wait runs the shell's pump until
  // the predicate holds. The pump and wake are copied, so SetEventPump during the wait does not
  // affect it.
  if (pump_ && std::this_thread::get_id() == ui_thread_) {
    const std::shared_ptr<const EventPump> pump = pump_;
    const std::shared_ptr<const PumpWake> wake = wake_;
    lock.unlock();
    // The close itself reaches the pump as a change notice; a stop does not.
    std::stop_callback on_stop(stop, [&wake] {
      if (wake) (*wake)({});
    });
    (*pump)([&] {
      std::lock_guard guard(mutex_);
      // The lock was released before pumping, so the predicate has to take mutex_ itself.
      return closed() || stop.stop_requested();
    });
    lock.lock();
    return closed();
  }
  // Used by any other thread: it wakes on closed_.notify_all in Close, or on the stop token, and
  // returns the predicate's value.
  return closed_.wait(lock, stop, closed);
}

// Returns false when stopped before the deadline. On the UI thread it keeps pumping events until
// the deadline, so Wait of 500 ms there still lets the shell redraw for those 500 ms.
bool WindowLayer::Wait(std::chrono::milliseconds duration, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::shared_ptr<const EventPump> pump;
  std::shared_ptr<const PumpWake> wake;
  {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == ui_thread_) {
      pump = pump_;
      wake = wake_;
    }
  }
  if (pump) {
    // Hands the deadline to the shell so the pump wakes in time even when no event arrives.
    if (wake) (*wake)(deadline);
    std::stop_callback on_stop(stop, [&wake] {
      if (wake) (*wake)({});
    });
    (*pump)([&] { return stop.stop_requested() || std::chrono::steady_clock::now() >= deadline; });
    return !stop.stop_requested();
  }
  // Off the UI thread, it waits on the stop token for whatever time remains before the deadline.
  return WaitFor(stop, std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now()));
}

void WindowLayer::SetEventPump(std::thread::id ui_thread, EventPump pump, PumpWake wake) {
  std::lock_guard lock(mutex_);
  ui_thread_ = ui_thread;
  // Empty functions are stored as null, so passing an empty pump turns pumping off and Wait and
  // WaitClosed fall back to blocking.
  pump_ = pump ? std::make_shared<const EventPump>(std::move(pump)) : nullptr;
  wake_ = wake ? std::make_shared<const PumpWake>(std::move(wake)) : nullptr;
}

// Generation 0 closes whichever open is current. A non-zero generation closes only that open, so a
// late close meant for an earlier open is ignored.
void WindowLayer::Close(std::string_view window, std::uint64_t generation) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowState* state = FindWindow(window);
    if (state == nullptr || !state->open) return;
    if (generation != 0 && generation != state->generation) return;
    state->open = false;
    state->visible = false;
    // With controls cleared, every read returns its absent value until the next Open.
    state->controls.clear();
    notices.push_back({std::string(window), std::string(), Property::kClosed});
  }
  // Wakes waiters on other threads. A waiter on the UI thread learns of the close through the
  // kClosed notice sent next.
  closed_.notify_all();
  Notify(notices);
}

bool WindowLayer::IsOpen(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const WindowState* state = FindWindow(window);
  return state != nullptr && state->open;
}

std::uint64_t WindowLayer::Generation(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const WindowState* state = FindWindow(window);
  return state != nullptr ? state->generation : 0;
}

// True only once the kCreated handler of the current open has returned.
bool WindowLayer::IsCreated(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const WindowState* state = FindWindow(window);
  return state != nullptr && state->open && state->created_generation == state->generation;
}

bool WindowLayer::IsModal(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const WindowState* state = FindWindow(window);
  return state != nullptr && state->open && state->modal;
}

void WindowLayer::SetWindowVisible(std::string_view window, bool visible) {
  ChangeWindow(window, Property::kWindowVisible,
               [&](WindowState& w) { return Assign(w.visible, visible); });
}

bool WindowLayer::IsWindowVisible(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const WindowState* state = FindWindow(window);
  return state != nullptr && state->open && state->visible;
}

void WindowLayer::SetMinimised(std::string_view window, bool minimised) {
  ChangeWindow(window, Property::kMinimised,
               [&](WindowState& w) { return Assign(w.minimised, minimised); });
}

bool WindowLayer::IsMinimised(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const WindowState* state = FindWindow(window);
  return state != nullptr && state->open && state->minimised;
}

void WindowLayer::SetStaysOnTop(std::string_view window, bool on_top) {
  ChangeWindow(window, Property::kStaysOnTop,
               [&](WindowState& w) { return Assign(w.stays_on_top, on_top); });
}

bool WindowLayer::StaysOnTop(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const WindowState* state = FindWindow(window);
  return state != nullptr && state->open && state->stays_on_top;
}

void WindowLayer::Centre(std::string_view window) {
  ChangeWindow(window, Property::kCentred, [](WindowState&) { return true; });
}

void WindowLayer::Activate(std::string_view window) {
  ChangeWindow(window, Property::kActivated, [](WindowState&) { return true; });
}

// Reads without the lock; def pointers never change after construction.
const WindowDef* WindowLayer::Definition(std::string_view window) const {
  const WindowState* state = FindWindow(window);
  return state == nullptr ? nullptr : state->def;
}

// An empty control name registers a window-level event. Each window, control and event holds one
// handler, so registering again replaces the previous one and an empty handler removes it.
// Handlers may be registered while the window is closed, but an unknown control or menu item is
// refused.
void WindowLayer::On(ControlId id, Event event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  WindowState* window = FindWindow(id.window);
  if (window == nullptr) return;
  if (!id.control.empty()) {
    if (ControlIndex(*window, id.control) == window->def->controls.size() &&
        FindMenuItem(*window, id.control) < 0) {
      return;
    }
  }
  HandlerKey key{std::string(id.window), std::string(id.control), event};
  if (handler) {
    handlers_[key] = std::make_shared<const EventHandler>(std::move(handler));
  } else {
    handlers_.erase(key);
  }
}

// Returns true only when a handler ran. The event is refused when the window is closed, when a
// click lands on a hidden or disabled control, when a timer's interval is 0, or when a menu item
// is disabled. A checkbox or radio click changes checked and sends its notice even when no handler
// is registered. The handler runs without the lock.
bool WindowLayer::Fire(ControlId id, Event event, std::int64_t param) {
  std::shared_ptr<const EventHandler> handler;
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowState* window = FindWindow(id.window);
    if (window == nullptr || !window->open) return false;
    // kFirstActivation reaches its handler only once per open.
    if (event == Event::kFirstActivation) {
      if (window->activated) return false;
      window->activated = true;
    }
    if (!id.control.empty()) {
      const auto& defs = window->def->controls;
      const std::size_t index = ControlIndex(*window, id.control);
      if (index == defs.size()) {
        const int item = FindMenuItem(*window, id.control);
        if (item < 0 || !window->menu_enabled[static_cast<std::size_t>(item)]) return false;
      } else {
        ControlState& control = window->controls[index];
        const ControlDef& def = defs[index];
        const bool pointer = event == Event::kClick || event == Event::kDoubleClick;
        if (pointer && (!control.visible || !control.enabled)) return false;
        if (event == Event::kTick && control.interval_ms <= 0) return false;
        if (event == Event::kClick &&
            (def.kind == ControlKind::kCheckBox || def.kind == ControlKind::kRadioButton)) {
          // A radio click always checks; a checkbox click flips the state, so a checked box
          // becomes unchecked.
          const bool checked = def.kind == ControlKind::kRadioButton || !control.checked;
          if (Assign(control.checked, checked)) {
            notices.push_back(
                {std::string(id.window), std::string(id.control), Property::kChecked});
          }
        }
      }
    }
    auto found = handlers_.find(HandlerKey{std::string(id.window), std::string(id.control), event});
    if (found != handlers_.end()) handler = found->second;
  }
  Notify(notices);
  if (!handler) return false;
  (*handler)(EventArgs{id.window, id.control, event, param});
  return true;
}

// Ids come from a running counter and are never reused. RemoveListener with an unknown id does
// nothing.
int WindowLayer::AddListener(ChangeListener listener) {
  std::lock_guard lock(mutex_);
  const int id = next_listener_id_++;
  listeners_[id] = std::make_shared<const ChangeListener>(std::move(listener));
  return id;
}

void WindowLayer::RemoveListener(int listener_id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(listener_id);
}

}  // namespace lanling
