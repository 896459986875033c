/*
 * Builds and runs one WindowView. The constructor turns the definition into a table of Control
 * entries, links each to its parent picture box, and creates the borderless window, its native
 * children, the animation clock and the shadow. The Shell keeps the view in step with the
 * WindowLayer through ApplyAll, ApplyControl and ApplyWindow, which read the model's state.
 * ViewProc hands messages to HandleMessage, which paints drawn controls off-screen and turns
 * clicks, edits, timers and close requests into layer_ events. A control's index plus kChildIdBase
 * is both its child id and its timer id.
 */
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <iterator>

#include "app/win/pictures.h"
#include "app/win/window_shadow.h"
#include "app/win/window_view.h"
#include "support/text/wide_text.h"
#include "ui/window_definitions.h"

namespace lanling::win {
namespace {

// Negative, as LOGFONT heights go: it sizes the characters rather than the cell, and is used where
// a definition gives height 0.
constexpr int kDefaultFontHeight = -12;
// Child ids and control timer ids are kChildIdBase plus the control's index: index 2 gets 1002,
// and subtracting the base gives the index back.
constexpr int kChildIdBase = 1000;
// The height of a one-pixel-wide image list, which fixes the height of a list's rows.
constexpr int kRowHeight = 24;
// Control timers take kChildIdBase and up.
constexpr UINT_PTR kAnimationTimer = 1;
constexpr COLORREF kGridColor = RGB(0xE6, 0xE6, 0xE6);
constexpr COLORREF kSelectedRow = RGB(0xDD, 0xF1, 0xEA);
// The flat tick boxes of the Linux shell.
constexpr COLORREF kToggleFrame = RGB(0xA4, 0xB9, 0x7F);
constexpr COLORREF kToggleTicked = RGB(0x2D, 0x97, 0x80);
constexpr int kToggleSide = 14;
constexpr int kToggleSpacing = 4;
constexpr int kEditMargin = 5;

// Rgb keeps red in bits 16 to 23 and blue in the low byte, while COLORREF keeps blue highest;
// 0x2D9780 becomes RGB(0x2D, 0x97, 0x80).
COLORREF ToColorRef(Rgb rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

bool IsToggle(ControlKind kind) {
  return kind == ControlKind::kCheckBox || kind == ControlKind::kRadioButton;
}

// Tick boxes are drawn too: a native one would hide the label the tables lay over it.
bool IsDrawn(ControlKind kind) {
  return kind == ControlKind::kImageButton || kind == ControlKind::kLabel ||
         kind == ControlKind::kTransparentLabel || kind == ControlKind::kPictureBox ||
         IsToggle(kind);
}

// These kinds become native child windows; the others are painted by Paint or, like timers, have
// nothing on screen.
bool IsChild(ControlKind kind) {
  return kind == ControlKind::kListView || kind == ControlKind::kEditBox ||
         kind == ControlKind::kPushButton;
}

struct FaceSearch {
  std::vector<std::wstring> proportional;
  std::vector<std::wstring> fixed;
};

// Callback for EnumFontFamiliesExW: returning 1 keeps the enumeration going, and found points to
// the FaceSearch being filled.
int CALLBACK NoteFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) {
  auto& search = *reinterpret_cast<FaceSearch*>(found);
  // Faces named with '@' are the vertical-writing twins.
  if (font->lfFaceName[0] == L'@') return 1;
  // The low two bits of lfPitchAndFamily hold the pitch.
  auto& list = (font->lfPitchAndFamily & 0x3) == FIXED_PITCH ? search.fixed : search.proportional;
  // A face can be reported more than once, so each name is kept only once.
  if (std::find(list.begin(), list.end(), font->lfFaceName) == list.end()) {
    list.emplace_back(font->lfFaceName);
  }
  return 1;
}

// Labels mix Chinese with digits and Latin letters ("共计收款订单：3 笔"): a fallback face with
// only the ideographs would show boxes for the rest.
bool HasGlyphs(HDC dc, const std::wstring& face) {
  HFONT font =
      CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
  HGDIOBJ old = SelectObject(dc, font);
  const wchar_t probe[] = L"09Az：笔岚";
  // One slot per probe character, leaving out the terminating null.
  WORD glyphs[std::size(probe) - 1] = {};
  // GGI_MARK_NONEXISTING_GLYPHS gives a character the font lacks the index 0xFFFF, which the check
  // below looks for; GDI_ERROR also counts as lacking glyphs.
  const DWORD done = GetGlyphIndicesW(dc, probe, static_cast<int>(std::size(glyphs)), glyphs,
                                      GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  DeleteObject(font);
  if (done == GDI_ERROR) return false;
  return std::none_of(std::begin(glyphs), std::end(glyphs),
                      [](WORD glyph) { return glyph == 0xFFFF; });
}

// The tables' face where it is installed; elsewhere (Wine) the first Chinese face that also
// draws digits and Latin letters, proportional faces first.
std::wstring ChooseCjkFace() {
  // The screen DC serves both to enumerate the GB2312 faces and to test each candidate.
  HDC dc = GetDC(nullptr);
  FaceSearch search;
  LOGFONTW wanted{};
  wanted.lfCharSet = GB2312_CHARSET;
  EnumFontFamiliesExW(dc, &wanted, NoteFace, reinterpret_cast<LPARAM>(&search), 0);
  // The two preferred names come first, then every enumerated face, proportional before fixed. A
  // name is tried only if the enumeration listed it, so a preferred face that isn't installed is
  // skipped, and chosen stays empty when no face passes.
  std::vector<std::wstring> order{L"Microsoft YaHei", L"微软雅黑"};
  order.insert(order.end(), search.proportional.begin(), search.proportional.end());
  order.insert(order.end(), search.fixed.begin(), search.fixed.end());
  std::wstring chosen;
  for (const std::wstring& face : order) {
    const bool listed =
        std::find(search.proportional.begin(), search.proportional.end(), face) !=
            search.proportional.end() ||
        std::find(search.fixed.begin(), search.fixed.end(), face) != search.fixed.end();
    if (listed && HasGlyphs(dc, face)) {
      chosen = face;
      break;
    }
  }
  ReleaseDC(nullptr, dc);
  return chosen;
}

const std::wstring& CjkFace() {
  // Chosen once per process, on the first font request, and shared by every view.
  static const std::wstring face = ChooseCjkFace();
  return face;
}

LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The view pointer given to CreateWindowExW arrives here and is stored with the window; messages
  // before this one find nothing stored.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<WindowView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // hwnd_ is null while CreateWindowExW is still running and again from the start of the
  // destructor. Messages during creation and teardown therefore get the default handling and never
  // reach a half-made or dying view.
  if (view == nullptr || view->handle() == nullptr) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return view->HandleMessage(message, wparam, lparam);
}

}  // namespace

// One row of the view's control table, holding a pointer to its definition.
struct WindowView::Control {
  const ControlDef* def = nullptr;
  HWND child = nullptr;
  int parent = -1;  // index of the picture box holding it
  bool timer_running = false;
  const Animation* animation = nullptr;  // an animated picture box's frames
  // Index into animation->frames of the frame to draw next.
  std::size_t frame = 0;
};

const wchar_t* WindowView::ClassName() {
  static const wchar_t* const name = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    // CS_DBLCLKS is what makes the window receive WM_LBUTTONDBLCLK.
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = ViewProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = L"LanlingWindow";
    RegisterClassExW(&window_class);
    // The common controls are set up in the same one-time step, before any list view is created.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    return L"LanlingWindow";
  }();
  return name;
}

WindowView::WindowView(WindowLayer& layer, const WindowDef& def, Pictures& pictures, Hooks hooks)
    : layer_(layer), def_(def), pictures_(pictures), hooks_(std::move(hooks)) {
  // The vector is reserved once and never grown later. Control pointers such as hovered_ and
  // pressed_, and the index arithmetic behind ids, therefore stay valid for the view's life.
  controls_.reserve(def.controls.size());
  for (const ControlDef& control : def.controls) controls_.push_back(Control{&control});
  for (Control& control : controls_) {
    if (control.def->parent.empty()) continue;
    // Parents are resolved before any child is created, because Left and Top walk the parent
    // chain. If two controls share the parent's name, the later one wins.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      if (controls_[i].def->name == control.def->parent) control.parent = static_cast<int>(i);
    }
  }
  // The window is WS_POPUP and so has no system frame; WS_EX_APPWINDOW still gives it a taskbar
  // button.
  DWORD ex_style = WS_EX_APPWINDOW;
  if (def.stays_on_top) ex_style |= WS_EX_TOPMOST;
  HWND hwnd =
      CreateWindowExW(ex_style, ClassName(), WideFromUtf8(def.title).c_str(),
                      WS_POPUP | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU, def.left, def.top,
                      def.width, def.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  // Assigned only after CreateWindowExW returns; ViewProc relies on this.
  hwnd_ = hwnd;
  for (Control& control : controls_) CreateChild(control);
  StartAnimations();
  // The shadow is made last, so WM_WINDOWPOSCHANGED during the steps above finds no shadow to
  // move.
  shadow_ = std::make_unique<WindowShadow>(hwnd_);
}

void WindowView::StartAnimations() {
  int delay_ms = 0;
  for (Control& control : controls_) {
    const std::string_view picture = control.def->picture;
    // Only picture boxes whose picture name ends in .gif are animated.
    if (control.def->kind != ControlKind::kPictureBox || !picture.ends_with(".gif")) continue;
    const Animation& animation = pictures_.Animated(picture);
    if (animation.frames.empty()) continue;
    control.animation = &animation;
    // A single-frame animation is still attached, so its frame is drawn, but it doesn't set the
    // clock. The first multi-frame one sets it with its first delay: delays of 100 and 80 ms give
    // one timer every 100 ms for the whole window.
    if (animation.frames.size() > 1 && delay_ms == 0) delay_ms = animation.delays_ms.front();
  }
  // One clock for every animation of the window: the frames are the maker's, at one pace.
  if (delay_ms > 0) SetTimer(hwnd_, kAnimationTimer, static_cast<UINT>(delay_ms), nullptr);
}

void WindowView::NextFrames() {
  bool shown = false;
  for (Control& control : controls_) {
    if (control.animation == nullptr || control.animation->frames.size() < 2) continue;
    // Wraps round: frame 2 of 3 moves to 0.
    control.frame = (control.frame + 1) % control.animation->frames.size();
    shown = shown || Shown(control);
  }
  // Repaints only if an advanced animation is shown and the window is visible.
  if (shown && IsWindowVisible(hwnd_)) InvalidateRect(hwnd_, nullptr, FALSE);
}

WindowView::~WindowView() {
  // hwnd_ is cleared before DestroyWindow, so ViewProc sends the teardown messages to the default
  // procedure.
  if (hwnd_ != nullptr) {
    HWND hwnd = hwnd_;
    hwnd_ = nullptr;
    DestroyWindow(hwnd);
  }
  // Fonts are deleted only after the window and its children, which used them, are gone.
  for (auto& [key, font] : fonts_) DeleteObject(font);
}

HFONT WindowView::Font(const FontDef& font, bool bold) {
  const int height = font.height != 0 ? font.height : kDefaultFontHeight;
  // The cache key combines height and boldness: height 0 becomes -12, keyed "-12", or "-12b" when
  // bold. The face isn't part of the key because every font uses CjkFace().
  const std::string key = std::to_string(height) + (bold ? "b" : "");
  for (auto& [name, made] : fonts_) {
    if (name == key) return made;
  }
  HFONT made = CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                           GB2312_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH, CjkFace().c_str());
  fonts_.emplace_back(key, made);
  return made;
}

void WindowView::CreateChild(Control& control) {
  const ControlDef& def = *control.def;
  if (!IsChild(def.kind)) return;
  // The id is kChildIdBase plus the control's index in controls_.
  const auto id =
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kChildIdBase + (&control - controls_.data())));
  DWORD style = WS_CHILD;
  const wchar_t* window_class = L"BUTTON";
  switch (def.kind) {
    case ControlKind::kListView:
      window_class = WC_LISTVIEWW;
      style |= LVS_REPORT;
      if ((def.style & kSingleSelection) != 0) style |= LVS_SINGLESEL;
      if ((def.style & kShowSelectionAlways) != 0) style |= LVS_SHOWSELALWAYS;
      if ((def.style & kNoColumnHeader) != 0) style |= LVS_NOCOLUMNHEADER;
      break;
    case ControlKind::kEditBox:
      window_class = L"EDIT";
      style |= ES_AUTOHSCROLL;
      if ((def.style & kMultiLine) != 0) style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
      // No frame: the window's picture draws it; nor a bar where a picture draws the track.
      if ((def.style & kVerticalScroll) != 0 && !HasScrollTrack(control)) style |= WS_VSCROLL;
      if ((def.style & kDigitsOnly) != 0) style |= ES_NUMBER;
      break;
    default:
      // Drawn flat, as the Linux shell's buttons (DrawButton).
      style |= BS_OWNERDRAW;
      break;
  }
  // Placed at the model's position summed through its parents; the size comes from the definition.
  control.child =
      CreateWindowExW(0, window_class, L"", style, Left(control), Top(control), def.width,
                      def.height, hwnd_, id, GetModuleHandleW(nullptr), nullptr);
  // Every child gets the shared font. FALSE skips a redraw, since a child created without
  // WS_VISIBLE is not yet shown.
  SendMessageW(control.child, WM_SETFONT,
               reinterpret_cast<WPARAM>(Font(def.font, (def.style & kBold) != 0)), FALSE);
  if (def.kind == ControlKind::kListView) {
    // Grid lines are drawn row by row (CustomDrawList): the system's would rule the empty
    // space below the last row too.
    DWORD extended = LVS_EX_DOUBLEBUFFER;
    if ((def.style & kFullRowSelect) != 0) extended |= LVS_EX_FULLROWSELECT;
    ListView_SetExtendedListViewStyle(control.child, extended);
    // A one-pixel-wide image list is the way to set a report list's row height.
    ListView_SetImageList(control.child, ImageList_Create(1, kRowHeight, ILC_COLOR32, 1, 0),
                          LVSIL_SMALL);
    // kNoColor falls back to white; the same colour goes behind the cell text, so cells match the
    // list.
    const COLORREF back = ToColorRef(def.back_color == kNoColor ? kWhite : def.back_color);
    ListView_SetBkColor(control.child, back);
    ListView_SetTextBkColor(control.child, back);
    ListView_SetTextColor(control.child, ToColorRef(layer_.TextColor(Id(def))));
    // Columns are inserted in definition order, so column numbers in kCell notices match the
    // definition.
    int index = 0;
    for (const ListColumnDef& column : def.columns) {
      std::wstring caption = WideFromUtf8(column.caption);
      LVCOLUMNW item{};
      item.mask = LVCF_TEXT | LVCF_WIDTH;
      item.cx = column.width;
      item.pszText = caption.data();
      ListView_InsertColumn(control.child, index++, &item);
    }
  } else if (def.kind == ControlKind::kEditBox && def.max_length > 0) {
    // A limit in characters, set only when the definition gives a positive one.
    SendMessageW(control.child, EM_SETLIMITTEXT, static_cast<WPARAM>(def.max_length), 0);
  }
  if (def.kind == ControlKind::kEditBox && (def.style & kMultiLine) != 0) {
    // The Linux box keeps its text a few pixels off the picture's frame.
    RECT inner{kEditMargin, kEditMargin, def.width - kEditMargin, def.height - kEditMargin};
    // EM_SETRECTNP sets the formatting rectangle without repainting.
    SendMessageW(control.child, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&inner));
  }
}

// A picture that stands against a box's right edge is drawn as its scroll track.
bool WindowView::HasScrollTrack(const Control& box) const {
  const ControlDef& def = *box.def;
  return std::any_of(controls_.begin(), controls_.end(), [&](const Control& other) {
    const ControlDef& track = *other.def;
    // Matches a picture box with the same parent whose left edge is exactly the box's right edge
    // and whose rows overlap the box's. For example, a box at left 10, width 200, top 40, height
    // 100 matches a picture at left 210, top 130.
    return track.kind == ControlKind::kPictureBox && track.parent == def.parent &&
           track.left == def.left + def.width && track.top < def.top + def.height &&
           track.top + track.height > def.top;
  });
}

int WindowView::Left(const Control& control) const {
  const Point at = layer_.Position(Id(*control.def));
  // The model's position plus that of every enclosing picture box: a control at 5 inside a picture
  // box at 100 sits at 105 in the client area.
  return at.left + (control.parent >= 0 ? Left(controls_[control.parent]) : 0);
}

int WindowView::Top(const Control& control) const {
  const Point at = layer_.Position(Id(*control.def));
  return at.top + (control.parent >= 0 ? Top(controls_[control.parent]) : 0);
}

bool WindowView::Shown(const Control& control) const {
  // A control is visible only if it and every enclosing picture box are visible in the model.
  if (!layer_.IsVisible(Id(*control.def))) return false;
  return control.parent < 0 || Shown(controls_[control.parent]);
}

void WindowView::ApplyAll() {
  // kPosition isn't in the list because children are created at their current position. ApplyChild
  // does nothing for drawn controls, so the repaint below covers them.
  for (Control& control : controls_) {
    for (Property property : {Property::kText, Property::kVisible, Property::kEnabled,
                              Property::kChecked, Property::kRowAppended}) {
      ApplyChild(control, property, -1, -1);
    }
    ApplyTimer(control);
  }
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void WindowView::ApplyControl(const ChangeNotice& notice) {
  for (Control& control : controls_) {
    // Only the first control with the notice's name is updated.
    if (control.def->name != notice.control) continue;
    if (notice.property == Property::kInterval) {
      ApplyTimer(control);
    } else if (control.child != nullptr) {
      ApplyChild(control, notice.property, notice.row, notice.column);
    } else if (IsDrawn(control.def->kind)) {
      // A picture box carries its drawn children: the whole window is redrawn.
      InvalidateRect(hwnd_, nullptr, FALSE);
    }
    if (notice.property == Property::kVisible || notice.property == Property::kPosition) {
      // Native children inside a picture box follow it.
      for (Control& child : controls_) {
        // Every native child inside any picture box is refreshed, not only the children of the
        // named control, which also reaches children nested more deeply.
        if (child.child != nullptr && child.parent >= 0) {
          ApplyChild(child, notice.property, -1, -1);
        }
      }
    }
    return;
  }
}

void WindowView::ApplyChild(Control& control, Property property, int row, int column) {
  if (control.child == nullptr) return;
  const ControlId id = Id(*control.def);
  HWND child = control.child;
  switch (property) {
    case Property::kText: {
      if (control.def->kind == ControlKind::kListView) return;
      // Model text is GBK and is converted to UTF-16 for the window.
      const std::wstring text = WideFromGbk(layer_.Text(id));
      wchar_t current[4096];
      GetWindowTextW(child, current, 4096);
      // Unchanged text is left alone, sparing the box a reset and an EN_CHANGE.
      if (text == current) return;
      // applying_ makes HandleMessage skip the EN_CHANGE that SetWindowTextW raises, so a model
      // update isn't echoed back as a user edit.
      applying_ = true;
      SetWindowTextW(child, text.c_str());
      applying_ = false;
      return;
    }
    case Property::kVisible:
      // SW_SHOWNA shows the child without activating it, so focus stays where it is.
      ShowWindow(child, Shown(control) ? SW_SHOWNA : SW_HIDE);
      return;
    case Property::kEnabled:
      EnableWindow(child, layer_.IsEnabled(id) ? TRUE : FALSE);
      return;
    case Property::kPosition:
      SetWindowPos(child, nullptr, Left(control), Top(control), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    case Property::kRowAppended:
    case Property::kCell: {
      if (control.def->kind != ControlKind::kListView) return;
      // A notice naming one cell updates that cell alone; any other notice rebuilds the missing
      // rows.
      if (property == Property::kCell && row >= 0 && column >= 0) {
        std::wstring text = WideFromGbk(layer_.Cell(id, row, column));
        ListView_SetItemText(child, row, column, text.data());
        return;
      }
      // Appends and a cleared list: the rows the list lacks, read back from the model.
      const auto rows = layer_.Rows(id);
      // A list longer than the model means rows were removed, so it is emptied and refilled. Five
      // shown rows against two in the model leave two; two shown against five add only rows 2 to
      // 4.
      if (ListView_GetItemCount(child) > static_cast<int>(rows.size())) {
        ListView_DeleteAllItems(child);
      }
      for (int r = ListView_GetItemCount(child); r < static_cast<int>(rows.size()); ++r) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = r;
        // A row with no cells still gets an empty first column.
        std::wstring first = rows[static_cast<std::size_t>(r)].empty()
                                 ? std::wstring()
                                 : WideFromGbk(rows[static_cast<std::size_t>(r)][0]);
        item.pszText = first.data();
        ListView_InsertItem(child, &item);
        for (std::size_t c = 1; c < rows[static_cast<std::size_t>(r)].size(); ++c) {
          std::wstring text = WideFromGbk(rows[static_cast<std::size_t>(r)][c]);
          ListView_SetItemText(child, r, static_cast<int>(c), text.data());
        }
      }
      return;
    }
    case Property::kScroll:
      if (control.def->kind == ControlKind::kListView && row >= 0) {
        ListView_EnsureVisible(child, row, FALSE);
      }
      return;
    default:
      return;
  }
}

void WindowView::ApplyTimer(Control& control) {
  if (control.def->kind != ControlKind::kTimer) return;
  // Uses the same id scheme as child windows, so WM_TIMER leads back to this control.
  const auto timer_id = static_cast<UINT_PTR>(kChildIdBase + (&control - controls_.data()));
  const int interval = layer_.Interval(Id(*control.def));
  // SetTimer with an existing id replaces its interval, so a changed interval needs no kill first.
  if (interval > 0) {
    SetTimer(hwnd_, timer_id, static_cast<UINT>(interval), nullptr);
  } else if (control.timer_running) {
    KillTimer(hwnd_, timer_id);
  }
  control.timer_running = interval > 0;
}

void WindowView::ApplyWindow(Property property) {
  const std::string_view name = def_.name;
  switch (property) {
    case Property::kWindowVisible:
    case Property::kMinimised:
      // Both properties come down to one ShowWindow state, read afresh from the model: hidden,
      // minimised or normal.
      if (!layer_.IsWindowVisible(name)) {
        ShowWindow(hwnd_, SW_HIDE);
      } else {
        ShowWindow(hwnd_, layer_.IsMinimised(name) ? SW_MINIMIZE : SW_SHOWNORMAL);
      }
      return;
    case Property::kCentred:
      Centre();
      return;
    case Property::kActivated:
      ShowWindow(hwnd_, SW_SHOWNORMAL);
      SetForegroundWindow(hwnd_);
      return;
    case Property::kStaysOnTop:
      SetWindowPos(hwnd_, layer_.StaysOnTop(name) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return;
    default:
      return;
  }
}

void WindowView::Centre() {
  RECT work{};
  // The work area leaves out the taskbar.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // A work area from 0 to 1920 and a width of 800 give a left of 560; the definition's size is
  // used, not the window's current size.
  const int left = work.left + (work.right - work.left - def_.width) / 2;
  const int top = work.top + (work.bottom - work.top - def_.height) / 2;
  SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowView::Control* WindowView::DrawnAt(int x, int y) {
  // The last in the table is drawn on top, so it is hit first.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    const ControlDef& def = *it->def;
    // Picture boxes are skipped, so they act as background: they drag the window and take no
    // clicks.
    if (!IsDrawn(def.kind) || def.kind == ControlKind::kPictureBox || !Shown(*it)) continue;
    const int left = Left(*it);
    const int top = Top(*it);
    if (x >= left && x < left + def.width && y >= top && y < top + def.height) return &*it;
  }
  return nullptr;
}

void WindowView::Paint() {
  PAINTSTRUCT paint;
  HDC screen = BeginPaint(hwnd_, &paint);
  // Drawn into a bitmap first, so that labels never flicker over their background.
  HDC dc = CreateCompatibleDC(screen);
  // The canvas has the definition's size, and the whole window is repainted, not only the update
  // region.
  HBITMAP canvas = CreateCompatibleBitmap(screen, def_.width, def_.height);
  HGDIOBJ old_canvas = SelectObject(dc, canvas);
  RECT all{0, 0, def_.width, def_.height};
  // White goes first, for any part the background picture doesn't cover.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const Picture background = pictures_.Named(def_.background);
  if (background.bitmap != nullptr) {
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, background.bitmap);
    BitBlt(dc, 0, 0, background.width, background.height, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
  }
  for (const Control& control : controls_) {
    // Controls are painted in table order, so later ones cover earlier ones, matching the reverse
    // search in DrawnAt.
    if (IsDrawn(control.def->kind) && Shown(control)) PaintControl(dc, control);
  }
  BitBlt(screen, 0, 0, def_.width, def_.height, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old_canvas);
  DeleteObject(canvas);
  DeleteDC(dc);
  EndPaint(hwnd_, &paint);
}

void WindowView::PaintControl(void* context, const Control& control) {
  HDC dc = static_cast<HDC>(context);
  const ControlDef& def = *control.def;
  const ControlId id = Id(def);
  const int left = Left(control);
  const int top = Top(control);
  RECT box{left, top, left + def.width, top + def.height};
  if (def.kind == ControlKind::kImageButton || def.kind == ControlKind::kPictureBox) {
    // A picture set in the model as bytes overrides both the definition's picture and any
    // animation frame.
    const std::string set = layer_.Picture(id);
    Picture picture = set.empty() ? pictures_.Named(def.picture) : pictures_.FromBytes(set);
    if (set.empty() && control.animation != nullptr) {
      picture = control.animation->frames[control.frame];
    }
    // State variants apply only to the definition's picture: disabled first, then pressed while
    // the pointer is still over the button, then hover. A missing variant leaves the plain
    // picture.
    if (def.kind == ControlKind::kImageButton && set.empty()) {
      Picture state{};
      if (!layer_.IsEnabled(id)) {
        state = pictures_.Variant(def.picture, "_disabled");
      } else if (pressed_ == &control && hovered_ == &control) {
        state = pictures_.Variant(def.picture, "_pressed");
      } else if (hovered_ == &control) {
        state = pictures_.Variant(def.picture, "_hover");
      }
      if (state.bitmap != nullptr) picture = state;
    }
    if (picture.bitmap == nullptr) return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, picture.bitmap);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Stretched to the control's size; AC_SRC_ALPHA blends by per-pixel alpha, which has to be
    // premultiplied.
    AlphaBlend(dc, left, top, def.width, def.height, source, 0, 0, picture.width, picture.height,
               blend);
    SelectObject(source, old);
    DeleteDC(source);
    return;
  }
  if (IsToggle(def.kind)) return PaintToggle(dc, control);
  // kTransparentLabel never fills its box, whatever back colour it has.
  const Rgb back = def.kind == ControlKind::kTransparentLabel ? kNoColor : def.back_color;
  if (back != kNoColor) {
    HBRUSH brush = CreateSolidBrush(ToColorRef(back));
    FillRect(dc, &box, brush);
    DeleteObject(brush);
  }
  const std::wstring text = WideFromGbk(layer_.Text(id));
  HGDIOBJ old_font = SelectObject(dc, Font(def.font, (def.style & kBold) != 0));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(layer_.TextColor(id)));
  UINT format = DT_NOPREFIX;
  switch (layer_.Alignment(id)) {
    case Align::kCenter:
      format |= DT_CENTER;
      break;
    case Align::kRight:
      format |= DT_RIGHT;
      break;
    case Align::kLeft:
      format |= DT_LEFT;
      break;
  }
  // Labels are centred vertically, wrapped ones as a block.
  if ((def.style & kWrap) != 0) {
    format |= DT_WORDBREAK;
    RECT measured = box;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, format | DT_CALCRECT);
    // Half the spare height moves the text down: a 60-pixel box holding 30 pixels of text starts
    // 15 lower, and text taller than the box stays at the top.
    const int spare = (box.bottom - box.top) - (measured.bottom - measured.top);
    if (spare > 0) box.top += spare / 2;
  } else {
    format |= DT_SINGLELINE | DT_VCENTER;
  }
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
  SelectObject(dc, old_font);
}

void WindowView::PaintToggle(void* context, const Control& control) {
  HDC dc = static_cast<HDC>(context);
  const ControlDef& def = *control.def;
  const ControlId id = Id(def);
  const int left = Left(control);
  // The box is centred vertically: a height of 24 with a 14-pixel side gives an offset of 5.
  const int top = Top(control) + (def.height - kToggleSide) / 2;
  const bool ticked = layer_.IsChecked(id);
  HPEN pen = CreatePen(PS_SOLID, 1,
                       ticked && def.kind == ControlKind::kCheckBox ? kToggleTicked : kToggleFrame);
  HBRUSH brush = CreateSolidBrush(
      ticked && def.kind == ControlKind::kCheckBox ? kToggleTicked : RGB(0xFF, 0xFF, 0xFF));
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  if (def.kind == ControlKind::kCheckBox) {
    Rectangle(dc, left, top, left + kToggleSide, top + kToggleSide);
  } else {
    Ellipse(dc, left, top, left + kToggleSide, top + kToggleSide);
    if (ticked) {
      HBRUSH dot = CreateSolidBrush(kToggleTicked);
      HPEN dot_pen = CreatePen(PS_SOLID, 1, kToggleTicked);
      SelectObject(dc, dot);
      SelectObject(dc, dot_pen);
      // The dot sits 3 pixels inside the ring.
      Ellipse(dc, left + 3, top + 3, left + kToggleSide - 3, top + kToggleSide - 3);
      // The ring's pen and brush are selected back, so the dot's can be deleted while no longer
      // selected.
      SelectObject(dc, brush);
      SelectObject(dc, pen);
      DeleteObject(dot);
      DeleteObject(dot_pen);
    }
  }
  // The DC's own objects are restored before the pen and brush are deleted.
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(pen);
  DeleteObject(brush);
  const std::wstring text = WideFromGbk(layer_.Text(id));
  if (text.empty()) return;
  // The text starts kToggleSpacing right of the box and spans the control's full height.
  RECT box{left + kToggleSide + kToggleSpacing, Top(control), left + def.width,
           Top(control) + def.height};
  HGDIOBJ old_font = SelectObject(dc, Font(def.font, (def.style & kBold) != 0));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(layer_.TextColor(id)));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
            DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  SelectObject(dc, old_font);
}

void WindowView::DrawButton(const DRAWITEMSTRUCT& item) {
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  HBRUSH brush = CreateSolidBrush(pressed ? RGB(0xE3, 0xEE, 0xD3) : RGB(0xFF, 0xFF, 0xFF));
  HPEN pen = CreatePen(PS_SOLID, 1, disabled ? RGB(0xD5, 0xDE, 0xC6) : kToggleFrame);
  HGDIOBJ old_brush = SelectObject(item.hDC, brush);
  HGDIOBJ old_pen = SelectObject(item.hDC, pen);
  Rectangle(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom);
  SelectObject(item.hDC, old_brush);
  SelectObject(item.hDC, old_pen);
  DeleteObject(brush);
  DeleteObject(pen);
  const int length = GetWindowTextLengthW(item.hwndItem);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The buffer is one longer for the terminating null and trimmed afterwards.
  GetWindowTextW(item.hwndItem, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, disabled ? RGB(0xAA, 0xAA, 0xAA) : RGB(0x33, 0x33, 0x33));
  RECT box = item.rcItem;
  DrawTextW(item.hDC, text.c_str(), length, &box,
            DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

// Rows in the table's colours, each cell ruled right and below as the Linux list draws them.
LRESULT WindowView::CustomDrawList(const Control& control, LPARAM lparam) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lparam);
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      // Asks for a call for each row.
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      const auto row = static_cast<int>(draw->nmcd.dwItemSpec);
      if (ListView_GetItemState(control.child, row, LVIS_SELECTED) != 0) {
        // Clearing the selected state stops the list painting the system highlight; the row gets
        // kSelectedRow behind its text instead.
        draw->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
        draw->clrTextBk = kSelectedRow;
      }
      draw->clrText = ToColorRef(layer_.TextColor(Id(*control.def)));
      // Asks for the post-paint call in which the grid is drawn.
      return CDRF_NOTIFYPOSTPAINT;
    }
    case CDDS_ITEMPOSTPAINT: {
      if ((control.def->style & kGridLines) == 0) return CDRF_DODEFAULT;
      RECT row{};
      ListView_GetItemRect(control.child, static_cast<int>(draw->nmcd.dwItemSpec), &row,
                           LVIR_BOUNDS);
      HDC dc = draw->nmcd.hdc;
      HPEN pen = CreatePen(PS_SOLID, 1, kGridColor);
      HGDIOBJ old = SelectObject(dc, pen);
      int right = row.left;
      for (int column = 0; column < static_cast<int>(control.def->columns.size()); ++column) {
        right += ListView_GetColumnWidth(control.child, column);
        // right - 1 keeps each line inside its own column.
        MoveToEx(dc, right - 1, row.top, nullptr);
        LineTo(dc, right - 1, row.bottom);
      }
      // The bottom rule stops at the last defined column, not at the list's edge.
      MoveToEx(dc, row.left, row.bottom - 1, nullptr);
      LineTo(dc, right, row.bottom - 1);
      SelectObject(dc, old);
      DeleteObject(pen);
      return CDRF_DODEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

LRESULT WindowView::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    // Paint covers the whole window, so erasing first would only cause flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST: {
      // The bare background drags the window, as a title bar would.
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(hwnd_, &at);
      // HTCAPTION lets the system move the window when the bare background is dragged, while drawn
      // controls keep ordinary client clicks.
      if (def_.draggable && DrawnAt(at.x, at.y) == nullptr) return HTCAPTION;
      return HTCLIENT;
    }
    case WM_MOUSEMOVE: {
      // Only image buttons take hover; over any other drawn control the pointer counts as over
      // nothing.
      Control* under = DrawnAt(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      if (under != nullptr && under->def->kind != ControlKind::kImageButton) under = nullptr;
      if (under != hovered_) {
        hovered_ = under;
        // TrackMouseEvent is requested again on each hover change, so WM_MOUSELEAVE clears the
        // hover once the pointer leaves.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      const bool hand = under != nullptr && layer_.CursorOf(Id(*under->def)) == Cursor::kHand;
      SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
      return 0;
    }
    case WM_MOUSELEAVE:
      hovered_ = nullptr;
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      pressed_ = DrawnAt(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      // Capture makes the release arrive even when it happens outside the window.
      if (pressed_ != nullptr) SetCapture(hwnd_);
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      Control* pressed = pressed_;
      pressed_ = nullptr;
      ReleaseCapture();
      InvalidateRect(hwnd_, nullptr, FALSE);
      // A click fires only when the release is over the same control that was pressed, so dragging
      // off cancels it.
      if (pressed != nullptr && pressed == DrawnAt(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam))) {
        layer_.Fire(Id(*pressed->def), Event::kClick);
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      // With CS_DBLCLKS this message replaces the second press, after the first press and release
      // have already fired kClick.
      if (Control* under = DrawnAt(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam))) {
        layer_.Fire(Id(*under->def), Event::kDoubleClick);
      }
      return 0;
    case WM_COMMAND: {
      // LOWORD is the child id. Ids below kChildIdBase wrap to a huge index and fail the check,
      // leaving the message to DefWindowProcW.
      const auto index = static_cast<std::size_t>(LOWORD(wparam) - kChildIdBase);
      if (index >= controls_.size() || controls_[index].child == nullptr) break;
      Control& control = controls_[index];
      const ControlId id = Id(*control.def);
      if (HIWORD(wparam) == BN_CLICKED) {
        layer_.Fire(id, Event::kClick);
      } else if (HIWORD(wparam) == EN_CHANGE && !applying_) {
        const int length = GetWindowTextLengthW(control.child);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        GetWindowTextW(control.child, text.data(), length + 1);
        text.resize(static_cast<std::size_t>(length));
        layer_.SetText(id, GbkFromWide(text));
        layer_.Fire(id, Event::kContentChanged);
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGED:
      if (shadow_) shadow_->Follow();
      // break rather than return, so DefWindowProcW still sends the size and move messages.
      break;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item.CtlType != ODT_BUTTON) break;
      DrawButton(item);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      const auto index = static_cast<std::size_t>(header->idFrom - kChildIdBase);
      if (header->code == NM_CUSTOMDRAW && index < controls_.size() &&
          controls_[index].def->kind == ControlKind::kListView) {
        return CustomDrawList(controls_[index], lparam);
      }
      break;
    }
    case WM_TIMER: {
      if (wparam == kAnimationTimer) {
        NextFrames();
        return 0;
      }
      // Control timers map back to their control by subtracting kChildIdBase.
      const auto index = static_cast<std::size_t>(wparam - kChildIdBase);
      if (index < controls_.size()) layer_.Fire(Id(*controls_[index].def), Event::kTick);
      return 0;
    }
    case WM_ACTIVATE:
      // Fires on every activation, whether by keyboard or by click.
      if (LOWORD(wparam) != WA_INACTIVE) layer_.Fire({def_.name, {}}, Event::kFirstActivation);
      break;
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE && def_.esc_closes) layer_.Close(def_.name);
      return 0;
    case WM_CLOSE:
      // A false result from Fire means no handler took the close, and the hook then decides.
      if (!layer_.Fire({def_.name, {}}, Event::kCloseQuery) && hooks_.unhandled_close) {
        hooks_.unhandled_close(*this);
      }
      // Returns 0 without calling DefWindowProcW, so the window is never destroyed here; it goes
      // only when its view is destroyed.
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace lanling::win
